/*
 * Formats text, integer lists, counts and durations for output that people read. quoteText escapes
 * what could break or disturb a line, and showWord leaves a plain word bare and hands anything
 * else to quoteText. Each function works from its arguments alone.
 */
#include "TextFormat.h"

#include "Utf8.h"

namespace orbatune::tools {

std::string quoteText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(text.substr(i));
            // A recognised sequence is copied whole. With a length of 0 only this one byte is
            // escaped below, and the scan resumes at the next.
            if (length > 0) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        ++i;
        // A continue inside the switch goes on with the while loop, so these characters skip the
        // hexadecimal step.
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // The byte 0x1b becomes \x1b, one digit per half.
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += "\"";
    return out;
}

std::string showWord(std::string_view text) {
    // An empty word would be invisible if left bare.
    if (text.empty()) return quoteText(text);
    for (char c : text) {
        // Bytes from 0x80 up are quoted whether char is signed (negative) or unsigned (above '~').
        if (c <= ' ' || c > '~' || c == '"' || c == '\\' || c == '\'') return quoteText(text);
    }
    return std::string(text);
}

std::string formatIntList(const std::vector<int32_t>& values, size_t maxShown) {
    std::string out = "[";
    const size_t shown = values.size() < maxShown ? values.size() : maxShown;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(values[i]);
    }
    // Five values with maxShown 2 end as "[1, 2, ... 3 more]", and with 0 as "[... 5 more]".
    if (shown < values.size()) {
        if (shown > 0) out += ", ";
        out += "... " + std::to_string(values.size() - shown) + " more";
    }
    out += "]";
    return out;
}

std::string countOf(size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string formatSeconds(std::chrono::milliseconds duration) {
    const auto count = static_cast<long long>(duration.count());
    std::string text = std::to_string(count / 1000);
    const long long fraction = count % 1000;
    if (fraction == 0) return text;
    std::string decimals = std::to_string(fraction);
    // For 1050 the fraction 50 is padded to "050" and trimmed to "05", giving "1.05". The trimming
    // stops because a non-zero digit is left.
    decimals.insert(0, 3 - decimals.size(), '0');
    while (decimals.back() == '0')
        decimals.pop_back();
    return text + "." + decimals;
}

}  // namespace orbatune::tools
