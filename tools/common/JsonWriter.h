// A small writer of compact JSON text for the client's --json output.
//
// Text from a service (an event's text, a dump) may hold any bytes, so
// strings are escaped as JSON requires and bytes that are not UTF-8 become
// U+FFFD: the output is always valid JSON whatever the service sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbatune::tools {

// Appends `text` to `out` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);

// Builds one JSON value. Calls must nest properly (a key before each value
// inside an object, every begin closed by its end); the writer inserts the
// commas.
class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(uint64_t number);
    JsonWriter& value(bool flag);
    JsonWriter& value(const std::vector<int32_t>& numbers);
    JsonWriter& nullValue();

    const std::string& text() const { return text_; }

  private:
    void beforeValue();

    std::string text_;
    // One entry per open object or array: whether it holds a value yet.
    std::vector<bool> hasValue_;
    bool afterKey_ = false;
};

}  // namespace orbatune::tools
