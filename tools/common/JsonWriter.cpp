/*
 * Builds JSON text by appending to one string. Values, begins and keys go through beforeValue,
 * which decides on the comma from a stack with one flag per open object or array; key then marks
 * that the next value belongs to it. Strings, keys included, pass through appendJsonString for
 * escaping. The asserts on nesting vanish under NDEBUG, so the caller has to keep begins, ends and
 * keys in order.
 */
#include "JsonWriter.h"

#include <cassert>

#include "Utf8.h"

namespace orbatune::tools {

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(text.substr(i));
            // A length of 0 replaces just this one byte with U+FFFD, and reading resumes at the
            // next.
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xf]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void JsonWriter::beforeValue() {
    // The value right after a key takes no comma, as key has already written any that was due
    // before the name.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // In [1,2] the flag is false before 1, so no comma is written, and true before 2, so one is.
    // At the top level the stack is empty and nothing is added.
    if (!hasValue_.empty()) {
        if (hasValue_.back()) text_.push_back(',');
        hasValue_.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    text_.push_back('{');
    hasValue_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    assert(!hasValue_.empty() && !afterKey_ && "JsonWriter: endObject without an open object");
    hasValue_.pop_back();
    text_.push_back('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    text_.push_back('[');
    hasValue_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    assert(!hasValue_.empty() && !afterKey_ && "JsonWriter: endArray without an open array");
    hasValue_.pop_back();
    text_.push_back(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    assert(!hasValue_.empty() && !afterKey_ && "JsonWriter: key outside an object");
    beforeValue();
    appendJsonString(text_, name);
    text_.push_back(':');
    // Set only after beforeValue has run for the key itself, which would otherwise skip its comma.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    appendJsonString(text_, text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    beforeValue();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::nullValue() {
    beforeValue();
    text_ += "null";
    return *this;
}

// The elements get their commas through the int32_t overload; an empty list gives "[]".
JsonWriter& JsonWriter::value(const std::vector<int32_t>& numbers) {
    beginArray();
    for (int32_t number : numbers)
        value(number);
    return endArray();
}

}  // namespace orbatune::tools
