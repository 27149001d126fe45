#include "trace/TraceLine.h"

#include <android/binder_ibinder.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace binder_host {
namespace {

// Appends to a fixed buffer and refuses what does not fit, keeping room for
// the final newline.
class LineBuilder {
  public:
    explicit LineBuilder(char (&line)[kMaxTraceLine]) : line_(line) {}

    size_t room() const { return kMaxTraceLine - 1 - length_; }
    size_t length() const { return length_; }

    void put(char c) {
        if (room() > 0) line_[length_++] = c;
    }
    void put(std::string_view text) {
        for (char c : text)
            put(c);
    }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // snprintf counts the NUL it writes; the newline's byte takes it.
        const int wrote = std::vsnprintf(line_ + length_, room() + 1, format, args);
        va_end(args);
        if (wrote <= 0) return;
        const auto wanted = static_cast<size_t>(wrote);
        length_ += wanted < room() ? wanted : room();
    }
    size_t finish() {
        line_[length_++] = '\n';
        return length_;
    }

  private:
    char* const line_;
    size_t length_ = 0;
};

// The length of the UTF-8 sequence at the head of `text`, or 0 when it is
// not one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t value;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    if (length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) return 0;
    if (length == 4 && (value < 0x10000 || value > 0x10ffff)) return 0;
    return length;
}

// The longest escape of one input byte or sequence, and what a cut string
// ends with: the closing quote and "..." fit after any escape.
constexpr size_t kLongestEscape = 6;
constexpr std::string_view kCut = "...";

void putJsonString(LineBuilder& out, std::string_view text, size_t budget) {
    out.put('"');
    const size_t stop = out.length() + budget;
    while (!text.empty()) {
        if (out.length() + kLongestEscape + kCut.size() > stop) {
            out.put(kCut);
            break;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(static_cast<char>(c));
            text.remove_prefix(1);
        } else if (c < 0x20 || c == 0x7f) {
            out.printf("\\u%04x", c);
            text.remove_prefix(1);
        } else if (const size_t length = utf8SequenceLength(text); length > 0) {
            out.put(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            out.put("\\ufffd");
            text.remove_prefix(1);
        }
    }
    out.put('"');
}

struct FlagName {
    uint32_t flag;
    std::string_view name;
};
constexpr FlagName kFlagNames[] = {
        {FLAG_ONEWAY, "oneway"},
        {FLAG_CLEAR_BUF, "clear_buf"},
        {FLAG_PRIVATE_VENDOR, "private_vendor"},
};

void putFlags(LineBuilder& out, uint32_t flags) {
    if (flags == 0) return out.put("none");
    bool first = true;
    for (const FlagName& known : kFlagNames) {
        if ((flags & known.flag) == 0) continue;
        if (!first) out.put('|');
        out.put(known.name);
        flags &= ~known.flag;
        first = false;
    }
    if (flags != 0) out.printf("%s0x%" PRIx32, first ? "" : "|", flags);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the
// C library's time-zone lock.
void civilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
            (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t floorDiv(int64_t value, int64_t divisor) {
    return value / divisor - ((value % divisor) < 0 ? 1 : 0);
}

}  // namespace

size_t formatUtcMicros(int64_t micros, char (&out)[32]) noexcept {
    const int64_t seconds = floorDiv(micros, 1000000);
    const int64_t fraction = micros - seconds * 1000000;
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t secondOfDay = seconds - days * 86400;
    int64_t year;
    unsigned month;
    unsigned day;
    civilFromDays(days, &year, &month, &day);
    const int length = std::snprintf(
            out, sizeof out, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u.%06uZ", year, month, day,
            static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
            static_cast<unsigned>(secondOfDay % 60), static_cast<unsigned>(fraction));
    return length > 0 ? static_cast<size_t>(length) : 0;
}

size_t formatTraceLine(const TraceRecord& record, TraceFormat format,
                       char (&line)[kMaxTraceLine]) noexcept {
    // What the fixed fields can take at most, so the descriptor gets the rest.
    constexpr size_t kFixedFields = 384;
    char time[32];
    formatUtcMicros(record.startMicros, time);
    const char* direction = record.direction == TraceDirection::kSend ? "send" : "serve";
    LineBuilder out(line);
    if (format == TraceFormat::kJson) {
        out.printf("{\"time\":\"%s\",\"direction\":\"%s\",\"pid\":%" PRId64 ",\"peer_pid\":%" PRId64
                   ",\"peer_uid\":%" PRId64 ",\"descriptor\":",
                   time, direction, record.pid, record.peerPid, record.peerUid);
        putJsonString(out, record.descriptor, out.room() - kFixedFields);
        out.printf(",\"code\":%" PRIu32 ",\"flags\":\"", record.code);
        putFlags(out, record.flags);
        out.printf("\",\"request_bytes\":%" PRIu64 ",\"reply_bytes\":%" PRIu64
                   ",\"status\":%" PRId32 ",\"duration_ns\":%" PRIu64 "}",
                   record.requestBytes, record.replyBytes, record.status, record.durationNs);
        return out.finish();
    }
    out.printf("%s %s pid=%" PRId64 " peer_pid=%" PRId64 " peer_uid=%" PRId64 " descriptor=", time,
               direction, record.pid, record.peerPid, record.peerUid);
    putJsonString(out, record.descriptor, out.room() - kFixedFields);
    out.printf(" code=%" PRIu32 " flags=", record.code);
    putFlags(out, record.flags);
    out.printf(" request_bytes=%" PRIu64 " reply_bytes=%" PRIu64 " status=%" PRId32
               " duration_ns=%" PRIu64,
               record.requestBytes, record.replyBytes, record.status, record.durationNs);
    return out.finish();
}

}  // namespace binder_host
