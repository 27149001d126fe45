/*
 * Checks the writer that builds JSON text piece by piece. String escaping is tested on its own
 * through a small helper, then commas and nesting through one long chain of calls. Whatever bytes
 * go in, the string that comes out must be valid UTF-8, so malformed input is replaced instead of
 * copied.
 */
#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace orbatune::tools {
namespace {

// The function under test appends to a string, so an empty one is handed in and holds just the
// quoted result afterwards.
std::string jsonQuoted(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

struct EscapeCase {
    // A std::string and not a char pointer, so that an input can contain a NUL byte.
    std::string input;
    std::string expected;
    const char* what;
};

TEST(JsonWriterTest, StringsAreEscapedAndAlwaysValidUtf8) {
    // Malformed input gives one replacement escape for each bad byte, not one for the whole
    // sequence: the three bytes of a surrogate give three. A good byte after a broken sequence is
    // kept, as the bracket after "\xc3" shows. The expected texts in raw literals hold the escape
    // itself, a backslash followed by letters and digits. The NUL case passes its length, because
    // a plain literal would end at the NUL.
    const EscapeCase cases[] = {
            {"", R"("")", "empty"},
            {"plain text", R"("plain text")", "plain"},
            {"a\"b\\c", R"("a\"b\\c")", "quote and backslash"},
            {"l1\nl2\r\t\b\f", R"("l1\nl2\r\t\b\f")", "short escapes"},
            {std::string("a\0b", 3), R"("a\u0000b")", "NUL kept as an escape"},
            {"\x01\x1f", R"("\u0001\u001f")", "other control bytes"},
            {"\x7f", "\"\x7f\"", "DEL needs no escape"},
            {"/", R"("/")", "slash left alone"},
            {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "two-byte sequence kept"},
            {"\xe2\x82\xac", "\"\xe2\x82\xac\"", "three-byte sequence kept"},
            {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "four-byte sequence kept"},
            {"\xef\xbf\xbf", "\"\xef\xbf\xbf\"", "U+FFFF kept"},
            {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", "U+10FFFF kept"},
            {"\xff", R"("\ufffd")", "byte never in UTF-8"},
            {"\x80", R"("\ufffd")", "stray continuation byte"},
            {"\xc3", R"("\ufffd")", "sequence cut at the end"},
            {"\xc3(", R"("\ufffd(")", "sequence cut by an ASCII byte"},
            {"\xc0\xaf", R"("\ufffd\ufffd")", "overlong two-byte form"},
            {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")", "overlong three-byte form"},
            {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "surrogate"},
            {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", "beyond U+10FFFF"},
            {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", "lead byte beyond F4"},
            {"\xe2\x82", R"("\ufffd\ufffd")", "three-byte sequence cut short"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jsonQuoted(c.input), c.expected);
    }
}

TEST(JsonWriterTest, CommasGoBetweenMembersAndElementsOnly) {
    JsonWriter json;
    // The writer places the commas itself; the caller only has to give a key before each value
    // inside an object. The largest uint64 value must come out digit for digit, which it would not
    // do by way of a double.
    json.beginObject()
            .key("instance")
            .value("vendor/x")
            .key("code")
            .value(int32_t{-8})
            .key("received")
            .value(uint64_t{18446744073709551615u})
            .key("ok")
            .value(false)
            .key("values")
            .value(std::vector<int32_t>{1, -2, INT32_MIN})
            .key("empty")
            .value(std::vector<int32_t>{})
            .key("none")
            .nullValue()
            .key("nested")
            .beginArray()
            .beginObject()
            .endObject()
            .beginObject()
            .key("a")
            .value(int64_t{1})
            .endObject()
            .endArray()
            .endObject();
    EXPECT_EQ(json.text(),
              R"({"instance":"vendor/x","code":-8,"received":18446744073709551615,"ok":false,)"
              R"("values":[1,-2,-2147483648],"empty":[],"none":null,"nested":[{},{"a":1}]})");
}

TEST(JsonWriterTest, KeysAreEscapedLikeValues) {
    JsonWriter json;
    // An unescaped quote in a key would end the key early and break the whole object.
    json.beginObject().key("a\"b").value("x").endObject();
    EXPECT_EQ(json.text(), R"({"a\"b":"x"})");
}

}  // namespace
}  // namespace orbatune::tools
