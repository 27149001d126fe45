/*
 * Checks the helpers that turn strings, integer lists, counts and durations into text for a
 * person. quoteText adds quotes in every case here, while showWord leaves a plain word bare and
 * otherwise gives the quoted form.
 */
#include "TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbatune::tools {
namespace {

TEST(TextFormatTest, QuotedTextStaysOnOneLineAndCannotDriveTheTerminal) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Well-formed UTF-8 passes through, and other bytes outside printable ASCII are escaped one by
    // one. "\xc3" is a lead byte with nothing after it, and "\xed\xa0\x80" encodes a surrogate,
    // which UTF-8 forbids. The input with a zero byte needs its length of 3, or the string would
    // end after "a".
    const Case cases[] = {
            {"", R"("")"},
            {"boot done", R"("boot done")"},
            {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
            {"a\nb\r\tc", R"("a\nb\r\tc")"},
            {"\x1b[2J", R"("\x1b[2J")"},
            {std::string("a\0b", 3), R"("a\x00b")"},
            {"\x7f", R"("\x7f")"},
            {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
            {"\xc3", R"("\xc3")"},
            {"\xff\xfe", R"("\xff\xfe")"},
            {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(quoteText(c.input), c.expected);
    }
}

TEST(TextFormatTest, WordsShowPlainUnlessTheyNeedQuotes) {
    EXPECT_EQ(showWord("0123abcdef"), "0123abcdef");
    EXPECT_EQ(showWord("-1"), "-1");
    EXPECT_EQ(showWord(""), R"("")");
    EXPECT_EQ(showWord("two words"), R"("two words")");
    EXPECT_EQ(showWord("a\"b"), R"("a\"b")");
    EXPECT_EQ(showWord("it's"), R"("it's")");
    EXPECT_EQ(showWord("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    EXPECT_EQ(showWord("\x1b[2J"), R"("\x1b[2J")");
}

TEST(TextFormatTest, ListsShowTheirElementsOrSayHowManyMore) {
    EXPECT_EQ(formatIntList({}), "[]");
    EXPECT_EQ(formatIntList({1, -2, INT32_MIN}), "[1, -2, -2147483648]");
    EXPECT_EQ(formatIntList({1, 2, 3}, 3), "[1, 2, 3]");
    // The second argument is how many elements to show: 2 of 5 leaves "3 more". A list exactly as
    // long as the limit gets no such ending.
    EXPECT_EQ(formatIntList({1, 2, 3, 4, 5}, 2), "[1, 2, ... 3 more]");
    EXPECT_EQ(formatIntList({1, 2}, 0), "[... 2 more]");
}

TEST(TextFormatTest, CountsTakeTheNounInTheirNumber) {
    EXPECT_EQ(countOf(0, "key", "keys"), "0 keys");
    EXPECT_EQ(countOf(1, "key", "keys"), "1 key");
    EXPECT_EQ(countOf(2, "pair", "pairs"), "2 pairs");
}

TEST(TextFormatTest, SecondsShowAsTheyAreTyped) {
    struct Case {
        int64_t milliseconds;
        const char* expected;
    };
    // Trailing zeros of the fraction are dropped, and the point with them: 1010 ms is "1.01" and
    // 2000 ms is "2".
    const Case cases[] = {
            {0, "0"},        {2000, "2"},    {250, "0.25"},
            {1001, "1.001"}, {1010, "1.01"}, {86400000, "86400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatSeconds(std::chrono::milliseconds(c.milliseconds)), c.expected);
    }
}

}  // namespace
}  // namespace orbatune::tools
