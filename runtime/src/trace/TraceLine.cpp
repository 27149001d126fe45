#include "trace/TraceLine.h"

#include <android/binder_ibinder.h>

#include <algorithm>
#include <cstring>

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
        const size_t length = text.size() < room() ? text.size() : room();
        // An empty view may have no data pointer at all.
        if (length == 0) return;
        std::memcpy(line_ + length_, text.data(), length);
        length_ += length;
    }
    // Decimal. Written by hand: the C library's formatting costs more than
    // the rest of a line.
    void putUnsigned(uint64_t value) {
        char digits[20];
        size_t count = 0;
        do {
            digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        put(std::string_view(digits + sizeof digits - count, count));
    }
    void putSigned(int64_t value) {
        if (value < 0) put('-');
        // Negated in unsigned arithmetic, so that INT64_MIN is right too.
        putUnsigned(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    }
    void putHex(uint32_t value) {
        static constexpr char kHex[] = "0123456789abcdef";
        put("0x");
        bool started = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xf;
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            put(kHex[digit]);
        }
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

bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

void putJsonString(LineBuilder& out, std::string_view text, size_t budget) {
    out.put('"');
    const size_t stop = out.length() + budget;
    while (!text.empty()) {
        if (out.length() + kLongestEscape + kCut.size() > stop) {
            out.put(kCut);
            break;
        }
        // Plain ASCII, all of a descriptor as a rule, goes in runs.
        size_t plain = 0;
        const size_t most =
                std::min(text.size(), stop - out.length() - kLongestEscape - kCut.size());
        while (plain < most && isPlain(static_cast<unsigned char>(text[plain])))
            ++plain;
        if (plain > 0) {
            out.put(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(static_cast<char>(c));
            text.remove_prefix(1);
        } else if (c < 0x20 || c == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out.put("\\u00");
            out.put(kHex[c >> 4]);
            out.put(kHex[c & 0xf]);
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
    if (flags == 0) return;
    if (!first) out.put('|');
    out.putHex(flags);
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
    size_t length = 0;
    const auto digits = [&](uint64_t value, unsigned width) {
        for (unsigned i = width; i > 0; --i) {
            out[length + i - 1] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        length += width;
    };
    const auto put = [&](char c) { out[length++] = c; };
    // Years outside 0..9999 do not occur on a running system's clock.
    digits(static_cast<uint64_t>(year < 0 ? 0 : year > 9999 ? 9999 : year), 4);
    put('-');
    digits(month, 2);
    put('-');
    digits(day, 2);
    put('T');
    digits(static_cast<uint64_t>(secondOfDay / 3600), 2);
    put(':');
    digits(static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
    put(':');
    digits(static_cast<uint64_t>(secondOfDay % 60), 2);
    put('.');
    digits(static_cast<uint64_t>(fraction), 6);
    put('Z');
    out[length] = '\0';
    return length;
}

size_t formatTraceLine(const TraceRecord& record, TraceFormat format,
                       char (&line)[kMaxTraceLine]) noexcept {
    // What the fixed fields can take at most, so the descriptor gets the rest.
    constexpr size_t kFixedFields = 384;
    char time[32];
    const size_t timeLength = formatUtcMicros(record.startMicros, time);
    const std::string_view direction = record.direction == TraceDirection::kSend ? "send" : "serve";
    LineBuilder out(line);
    const bool json = format == TraceFormat::kJson;
    // One list of fields for both formats: a field's name is `,"name":` in
    // JSON and ` name=` in text, and its text values are quoted in JSON.
    const auto name = [&](std::string_view key) {
        out.put(json ? ",\"" : " ");
        out.put(key);
        out.put(json ? "\":" : "=");
    };
    const auto quoteInJson = [&] {
        if (json) out.put('"');
    };
    if (json) out.put("{\"time\":\"");
    out.put(std::string_view(time, timeLength));
    out.put(json ? "\",\"direction\":\"" : " ");
    out.put(direction);
    quoteInJson();
    name("pid");
    out.putSigned(record.pid);
    name("peer_pid");
    out.putSigned(record.peerPid);
    name("peer_uid");
    out.putSigned(record.peerUid);
    name("descriptor");
    putJsonString(out, record.descriptor, out.room() - kFixedFields);
    name("code");
    out.putUnsigned(record.code);
    name("flags");
    quoteInJson();
    putFlags(out, record.flags);
    quoteInJson();
    name("request_bytes");
    out.putUnsigned(record.requestBytes);
    name("reply_bytes");
    out.putUnsigned(record.replyBytes);
    name("status");
    out.putSigned(record.status);
    name("duration_ns");
    out.putUnsigned(record.durationNs);
    if (json) out.put('}');
    return out.finish();
}

}  // namespace binder_host
