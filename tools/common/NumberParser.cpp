/*
 * Turns command-line text into 32-bit integers and millisecond durations, one character at a time,
 * so that a single stray byte refuses the whole text. The range variant adds its bounds check to
 * the result of parseInt32; durations have a digit loop of their own and stay in integer
 * milliseconds, so no floating-point rounding enters. Both loops go on checking characters after
 * the value has grown too large. The error text is written only on failure.
 */
#include "NumberParser.h"

namespace orbatune::tools {
namespace {

// Hexadecimal letters are decoded whatever the base is, and the last comparison refuses them for
// decimal: 'a' gives 10, which is below 16 but not below 10.
int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    out.append(text);
    out += "'";
    return out;
}

void setError(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
}

}  // namespace

std::optional<int32_t> parseInt32(std::string_view text, std::string* error) {
    std::string_view rest = text;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    unsigned base = 10;
    // The prefix is looked for after the sign, so "-0x10" is -16. At least one character must
    // follow it: "0x" alone stays decimal and fails at the 'x'.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    // Reached by "" and by a lone "-".
    if (rest.empty()) {
        setError(error, quoted(text) + " is not a number");
        return std::nullopt;
    }
    // The magnitude may reach 2^31 for the most negative value. Anything
    // larger is only remembered as too large, so that a long run of digits
    // cannot overflow the accumulator, and the scan still goes on to tell a
    // malformed number from an out-of-range one.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (char c : rest) {
        const int digit = digitValue(c, base);
        if (digit < 0) {
            setError(error, quoted(text) + " is not a number");
            return std::nullopt;
        }
        if (!tooLarge) {
            // The magnitude is at most 2^31 before this step, so multiplying by 16 and adding 15
            // stays far below 2^64.
            magnitude = magnitude * base + static_cast<unsigned>(digit);
            tooLarge = magnitude > kLimit;
        }
    }
    // Exactly 2^31 passes only with a minus sign: "-2147483648" is accepted, "2147483648" is not.
    if (tooLarge || (!negative && magnitude == kLimit)) {
        setError(error, quoted(text) + " is out of range (-2147483648 to 2147483647)");
        return std::nullopt;
    }
    // The negation is done in 64 bits because 2^31 does not fit an int32_t; after the range check
    // the narrowing below keeps the value.
    const int64_t value =
            negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}

std::optional<int32_t> parseInt32InRange(std::string_view text, int32_t minimum, int32_t maximum,
                                         std::string* error) {
    const std::optional<int32_t> value = parseInt32(text, error);
    if (!value) return std::nullopt;
    if (*value < minimum || *value > maximum) {
        setError(error, quoted(text) + " is out of range (" + std::to_string(minimum) + " to " +
                                std::to_string(maximum) + ")");
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text, std::string* error) {
    const std::string notSeconds = quoted(text) + " is not a number of seconds (such as 5 or 0.25)";
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
            point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Digits are needed on both sides of a point, so "5." and ".5" are refused.
    if (whole.empty() || (point != std::string_view::npos && fraction.empty())) {
        setError(error, notSeconds);
        return std::nullopt;
    }
    if (fraction.size() > 3) {
        setError(error, quoted(text) + " has more than three decimals");
        return std::nullopt;
    }
    const int64_t maxMillis = kMaxSeconds.count();
    int64_t millis = 0;
    bool tooLarge = false;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            setError(error, notSeconds);
            return std::nullopt;
        }
        if (!tooLarge) {
            millis = millis * 10 + (c - '0') * 1000;
            tooLarge = millis > maxMillis;
        }
    }
    int64_t scale = 100;
    for (char c : fraction) {
        if (c < '0' || c > '9') {
            setError(error, notSeconds);
            return std::nullopt;
        }
        // For "0.25" this adds 2 * 100 and then 5 * 10, giving 250. A second point lands in the
        // fraction and is refused by the digit check.
        millis += (c - '0') * scale;
        scale /= 10;
    }
    // The fraction can push a whole part at the limit over it: "86400" passes, "86400.001" does
    // not.
    if (tooLarge || millis > maxMillis) {
        setError(error, quoted(text) + " is too long (at most " + std::to_string(maxMillis / 1000) +
                                " seconds)");
        return std::nullopt;
    }
    return std::chrono::milliseconds(millis);
}

}  // namespace orbatune::tools
