/*
 * Turns one trace line into an entry by eating it from the front: each piece that matches is
 * dropped from the unread rest, and the first mismatch ends the parse with a reason. A line that
 * starts with '{' is read as JSON, with its members in any order; any other is read as text, with
 * the fields in enum order. Both forms pass their values to the same two functions, one for
 * numbers and one for strings, so a value is checked alike in either. The entry fills up field by
 * field but is handed out only when the whole line has passed.
 */
#include "TraceLineParser.h"

#include <android/binder_ibinder.h>

#include <cstddef>
#include <iterator>

#include "Utf8.h"

namespace orbatune::tools {
namespace {

// `flag` must not be zero, because parseFlags takes zero bits to mean that no name matched.
struct FlagName {
    uint32_t flag;
    std::string_view name;
};
constexpr FlagName kFlagNames[] = {
        {FLAG_ONEWAY, "oneway"},
        {FLAG_CLEAR_BUF, "clear_buf"},
        {FLAG_PRIVATE_VENDOR, "private_vendor"},
};

// The fields, in the order of the text form.
enum Field : unsigned {
    // These values index kFieldNames, number the bits of `seen` in parseJson and set the order in
    // which parseText reads. A new field needs the same position in both lists and a case in
    // number or stringValue.
    kTime,
    kDirection,
    kPid,
    kPeerPid,
    kPeerUid,
    kDescriptor,
    kCode,
    kFlags,
    kRequestBytes,
    kReplyBytes,
    kStatus,
    kDurationNs,
    kFieldCount,
};
// From pid on, the text form writes these as `name=`, while time and direction stand there without
// a name. In JSON each one is a member's name.
constexpr std::string_view kFieldNames[kFieldCount] = {
        "time", "direction", "pid",           "peer_pid",    "peer_uid", "descriptor",
        "code", "flags",     "request_bytes", "reply_bytes", "status",   "duration_ns",
};

// Picks the reader for a JSON value. It must agree with the cases of stringValue and number, or a
// field would end in their "internal" error. Flags are a string in JSON too.
bool isStringField(unsigned field) {
    return field == kTime || field == kDirection || field == kDescriptor || field == kFlags;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes, with six bits in each byte after the first: 0xe9
// gives 0xc3 0xa9. jsonString refuses lone surrogates, and a joined pair is at most 0x10ffff, so
// four bytes are enough.
void appendUtf8(std::string& out, uint32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3f)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3f)));
    }
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" with every part in its range.
bool validTime(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (text.size() != kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) return false;
    }
    // Needs no check of its own, since the loop above has shown that these positions hold digits.
    const auto two = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int month = two(5);
    const int day = two(8);
    // Seconds may reach 60, which admits a leap second.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && two(11) < 24 && two(14) < 60 &&
           two(17) < 61;
}

// "none", or known flag names and 0x-hexadecimal bits joined by '|', each
// bit once.
std::optional<uint32_t> parseFlags(std::string_view text) {
    // "none" counts only as the whole text. As one part among others it is neither a known name
    // nor hexadecimal, and is refused.
    if (text == "none") return 0u;
    uint32_t flags = 0;
    while (true) {
        const size_t bar = text.find('|');
        const std::string_view part = text.substr(0, bar);
        uint32_t bits = 0;
        for (const FlagName& known : kFlagNames) {
            if (part == known.name) bits = known.flag;
        }
        // Without a known name the part must be "0x" and one to eight digits, as many as 32 bits
        // hold. An empty part, as at the end of "oneway|", is too short and fails here too.
        if (bits == 0) {
            if (part.size() < 3 || part.size() > 10 || part.substr(0, 2) != "0x")
                return std::nullopt;
            for (char c : part.substr(2)) {
                const int digit = hexValue(c);
                if (digit < 0) return std::nullopt;
                bits = bits << 4 | static_cast<uint32_t>(digit);
            }
            if (bits == 0) return std::nullopt;
        }
        // One hexadecimal part can carry several bits, so the overlap is tested on the bits and
        // not on the parts: in "0x6|0x4" the second part is refused because 0x4 is already set.
        if ((flags & bits) != 0) return std::nullopt;
        flags |= bits;
        if (bar == std::string_view::npos) return flags;
        text.remove_prefix(bar + 1);
    }
}

// Good for one line and one call of parse, since its state is not reset. The line is viewed and
// not copied, so its storage must outlive the parser.
class LineParser {
  public:
    explicit LineParser(std::string_view line) : rest_(line) {}

    std::optional<TraceEntry> parse(std::string* error) {
        // An empty line takes the text path, where it is refused for its time.
        const bool ok = !rest_.empty() && rest_[0] == '{' ? parseJson() : parseText();
        if (ok) return entry_;
        if (error != nullptr) *error = error_;
        return std::nullopt;
    }

  private:
    // Returns false so that a caller can stop with `return fail(...)`. If it is called again, the
    // first reason stays.
    bool fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return false;
    }

    // Moves on only when the whole literal is there. substr stops at the end of the rest, so a
    // literal longer than the rest does not match and nothing is read past the end.
    bool take(std::string_view literal) {
        if (rest_.substr(0, literal.size()) != literal) return false;
        rest_.remove_prefix(literal.size());
        return true;
    }

    // Only spaces and tabs are skipped. A '\r' left over from a "\r\n" ending is refused as text
    // after the object.
    void skipSpace() {
        while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t'))
            rest_.remove_prefix(1);
    }

    // A JSON string at the head, decoded.
    std::optional<std::string> jsonString() {
        if (!take("\"")) return std::nullopt;
        std::string out;
        while (true) {
            if (rest_.empty()) return std::nullopt;
            const auto c = static_cast<unsigned char>(rest_[0]);
            if (c == '"') {
                rest_.remove_prefix(1);
                return out;
            }
            // JSON allows control characters in a string only as escapes, so a raw one is refused.
            if (c < 0x20) return std::nullopt;
            if (c >= 0x80) {
                // The sequence is copied whole, and a length of 0 refuses the string.
                const size_t length = utf8SequenceLength(rest_);
                if (length == 0) return std::nullopt;
                out.append(rest_.substr(0, length));
                rest_.remove_prefix(length);
                continue;
            }
            rest_.remove_prefix(1);
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (rest_.empty()) return std::nullopt;
            const char escape = rest_[0];
            rest_.remove_prefix(1);
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(escape);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::optional<uint32_t> unit = hex4();
                    if (!unit) return std::nullopt;
                    uint32_t value = *unit;
                    // A low surrogate may not come first, and a high one must be followed at once
                    // by the escape of a low one. For d83d and de00 the sum is 0x10000 + (0x3d <<
                    // 10) + 0x200 = 0x1f600.
                    if (value >= 0xdc00 && value <= 0xdfff) return std::nullopt;
                    if (value >= 0xd800 && value <= 0xdbff) {
                        if (!take("\\u")) return std::nullopt;
                        std::optional<uint32_t> low = hex4();
                        if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
                        value = 0x10000 + ((value - 0xd800) << 10) + (*low - 0xdc00);
                    }
                    appendUtf8(out, value);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
    }

    // Reads exactly four digits in either case, and moves past them only when all four are good.
    std::optional<uint32_t> hex4() {
        if (rest_.size() < 4) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int digit = hexValue(rest_[i]);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        rest_.remove_prefix(4);
        return value;
    }

    // A decimal integer at the head: an optional '-', then digits without a
    // leading zero; within [minimum, maximum].
    bool integer(std::string_view name, int64_t minimum, uint64_t maximum, uint64_t* magnitude,
                 bool* negative) {
        *negative = take("-");
        size_t digits = 0;
        *magnitude = 0;
        while (digits < rest_.size() && isDigit(rest_[digits])) {
            const auto digit = static_cast<uint64_t>(rest_[digits] - '0');
            // Tested before the multiplication, which would otherwise wrap. 18446744073709551615
            // still passes, but with a last digit of 6 the number is refused.
            if (*magnitude > (UINT64_MAX - digit) / 10)
                return fail(std::string(name) + " is out of range");
            *magnitude = *magnitude * 10 + digit;
            ++digits;
        }
        // rest_ still starts at the first digit here, so "007" is caught while a plain "0" passes.
        if (digits == 0 || (digits > 1 && rest_[0] == '0')) {
            return fail(std::string(name) + " is not a decimal number");
        }
        rest_.remove_prefix(digits);
        // The lower bound becomes a magnitude without being negated directly, since negating the
        // smallest int64_t would overflow. INT32_MIN gives 2147483647 + 1 = 2147483648, and -1
        // gives 0 + 1 = 1.
        const bool inRange =
                *negative ? minimum < 0 && *magnitude <= static_cast<uint64_t>(-(minimum + 1)) + 1
                          : *magnitude <= maximum;
        // "-0" is refused as well, so that zero has one spelling.
        if (!inRange || (*negative && *magnitude == 0)) {
            return fail(std::string(name) + " is out of range");
        }
        return true;
    }

    bool number(unsigned field) {
        const std::string_view name = kFieldNames[field];
        uint64_t magnitude = 0;
        bool negative = false;
        const auto signedValue = [&] {
            // Unsigned subtraction wraps: a magnitude of 1 becomes 2^64 - 1, which is -1 as an
            // int64_t.
            return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        };
        switch (field) {
            case kPid:
                if (!integer(name, 0, INT32_MAX, &magnitude, &negative)) return false;
                entry_.pid = signedValue();
                return true;
            case kPeerPid:
            case kPeerUid:
                // Both may be -1 for an unknown peer. A uid can use all 32 bits unsigned, so
                // together with -1 it needs the entry's wider int64_t.
                if (!integer(name, -1, field == kPeerPid ? INT32_MAX : UINT32_MAX, &magnitude,
                             &negative)) {
                    return false;
                }
                (field == kPeerPid ? entry_.peerPid : entry_.peerUid) = signedValue();
                return true;
            case kCode:
                if (!integer(name, 0, UINT32_MAX, &magnitude, &negative)) return false;
                entry_.code = static_cast<uint32_t>(magnitude);
                return true;
            case kRequestBytes:
            case kReplyBytes:
            case kDurationNs:
                if (!integer(name, 0, UINT64_MAX, &magnitude, &negative)) return false;
                (field == kRequestBytes ? entry_.requestBytes
                 : field == kReplyBytes ? entry_.replyBytes
                                        : entry_.durationNs) = magnitude;
                return true;
            case kStatus:
                if (!integer(name, INT32_MIN, INT32_MAX, &magnitude, &negative)) return false;
                entry_.status = static_cast<int32_t>(signedValue());
                return true;
            default:
                return fail("internal: " + std::string(name) + " is not a number");
        }
    }

    // Takes the value already decoded, whichever form it came from. The descriptor is stored as it
    // is, even when empty.
    bool stringValue(unsigned field, std::string value) {
        switch (field) {
            case kTime:
                if (!validTime(value)) return fail("time is not YYYY-MM-DDTHH:MM:SS.ffffffZ");
                entry_.time = std::move(value);
                return true;
            case kDirection:
                if (value == "send") {
                    entry_.direction = TraceDirection::kSend;
                } else if (value == "serve") {
                    entry_.direction = TraceDirection::kServe;
                } else {
                    return fail("direction is not send or serve");
                }
                return true;
            case kDescriptor:
                entry_.descriptor = std::move(value);
                return true;
            case kFlags: {
                const std::optional<uint32_t> flags = parseFlags(value);
                if (!flags) return fail("flags are not none or names and 0x bits joined by '|'");
                entry_.flags = *flags;
                return true;
            }
            default:
                return fail("internal: " + std::string(kFieldNames[field]) + " is not a string");
        }
    }

    // The text up to the next space (or the end).
    std::string word() {
        // The space stays in rest_ for the next take(" ") to check. Two spaces in a row therefore
        // give an empty word, which no field read this way accepts.
        const size_t space = rest_.find(' ');
        std::string out(rest_.substr(0, space));
        rest_.remove_prefix(out.size());
        return out;
    }

    bool parseText() {
        if (!stringValue(kTime, word())) return false;
        if (!take(" ")) return fail("no direction after the time");
        if (!stringValue(kDirection, word())) return false;
        // A number ends at its first non-digit, so whatever sticks to it, as in "pid=12x", is
        // refused by the take(" ") of the next round, or after the loop for the last field.
        for (unsigned field = kPid; field < kFieldCount; ++field) {
            const std::string_view name = kFieldNames[field];
            if (!take(" ") || !take(name) || !take("=")) {
                return fail("expected " + std::string(name) + "= here: '" +
                            std::string(rest_.substr(0, 24)) + "'");
            }
            bool ok;
            // The descriptor is quoted and may contain spaces, so word() would cut it short.
            if (field == kDescriptor) {
                std::optional<std::string> descriptor = jsonString();
                ok = descriptor ? stringValue(field, std::move(*descriptor))
                                : fail("descriptor is not a well-formed quoted string");
            } else if (field == kFlags) {
                ok = stringValue(field, word());
            } else {
                ok = number(field);
            }
            if (!ok) return false;
        }
        if (!rest_.empty()) return fail("text after the last field");
        return true;
    }

    bool parseJson() {
        take("{");
        unsigned seen = 0;
        skipSpace();
        bool first = true;
        // A comma commits the loop to another member: after a trailing one, jsonString meets '}'
        // and fails. An empty object leaves the loop at once and is refused below for its missing
        // time.
        while (!take("}")) {
            if (!first && !take(",")) return fail("expected ',' or '}' between members");
            first = false;
            skipSpace();
            std::optional<std::string> key = jsonString();
            if (!key) return fail("a member's name is not a well-formed JSON string");
            unsigned field = 0;
            while (field < kFieldCount && kFieldNames[field] != *key)
                ++field;
            if (field == kFieldCount) return fail("unknown member \"" + *key + "\"");
            // A repeated member is refused before its value is read, so a later value cannot
            // replace an earlier one.
            if ((seen & (1u << field)) != 0) return fail("member \"" + *key + "\" appears twice");
            seen |= 1u << field;
            skipSpace();
            if (!take(":")) return fail("expected ':' after \"" + *key + "\"");
            skipSpace();
            if (isStringField(field)) {
                std::optional<std::string> value = jsonString();
                if (!value) return fail(*key + " is not a well-formed JSON string");
                if (!stringValue(field, std::move(*value))) return false;
            } else if (!number(field)) {
                return false;
            }
            skipSpace();
        }
        skipSpace();
        if (!rest_.empty()) return fail("text after the JSON object");
        // Members may come in any order, so only now is it known which are missing. The reason
        // names the first of them in enum order.
        for (unsigned field = 0; field < kFieldCount; ++field) {
            if ((seen & (1u << field)) == 0) {
                return fail("member \"" + std::string(kFieldNames[field]) + "\" is missing");
            }
        }
        return true;
    }

    std::string_view rest_;
    TraceEntry entry_;
    std::string error_;
};

}  // namespace

std::optional<TraceEntry> parseTraceLine(std::string_view line, std::string* error) {
    return LineParser(line).parse(error);
}

}  // namespace orbatune::tools
