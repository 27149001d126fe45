/*
 * Checks the parsers for whole numbers, for whole numbers within given bounds, and for seconds
 * with decimals. The entire text must be a number: spaces, a plus sign or trailing letters are
 * refused. A refusal returns no value and, when the caller passes a place for it, leaves a message
 * there.
 */
#include "NumberParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orbatune::tools {
namespace {

struct Int32Case {
    const char* text;
    std::optional<int32_t> expected;
    const char* errorPart;  // for a refused text: part of the message
};

TEST(NumberParserTest, Int32AcceptsOnlyWholeNumbersInRange) {
    // The minus sign goes before the hexadecimal prefix. 0x80000000 is one more than the largest
    // int32 and is refused, but with a minus sign it is exactly the smallest and is accepted. A
    // text with a stray letter is called not a number even when its digits are also too large, as
    // in "99999999999x".
    const Int32Case cases[] = {
            {"0", 0, nullptr},
            {"-0", 0, nullptr},
            {"42", 42, nullptr},
            {"-42", -42, nullptr},
            {"007", 7, nullptr},
            {"2147483647", 2147483647, nullptr},
            {"-2147483648", INT32_MIN, nullptr},
            {"0x7fffffff", 2147483647, nullptr},
            {"0X1F", 31, nullptr},
            {"-0x80000000", INT32_MIN, nullptr},
            {"0x0", 0, nullptr},
            {"2147483648", std::nullopt, "out of range"},
            {"-2147483649", std::nullopt, "out of range"},
            {"99999999999", std::nullopt, "out of range"},
            {"0x80000000", std::nullopt, "out of range"},
            {"0x100000000", std::nullopt, "out of range"},
            // Long enough to overflow a 64-bit accumulator many times over.
            {"123456789012345678901234567890", std::nullopt, "out of range"},
            {"12abc", std::nullopt, "not a number"},
            {"99999999999x", std::nullopt, "not a number"},
            {"", std::nullopt, "not a number"},
            {"-", std::nullopt, "not a number"},
            {"+5", std::nullopt, "not a number"},
            {" 5", std::nullopt, "not a number"},
            {"5 ", std::nullopt, "not a number"},
            {"--5", std::nullopt, "not a number"},
            {"0x", std::nullopt, "not a number"},
            {"0xg", std::nullopt, "not a number"},
            {"1e3", std::nullopt, "not a number"},
            {"1.0", std::nullopt, "not a number"},
            {"0b101", std::nullopt, "not a number"},
            {"ab", std::nullopt, "not a number"},
    };
    for (const Int32Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        // New for each case, so an empty error after a good number shows that the parser wrote
        // nothing.
        std::string error;
        const std::optional<int32_t> value = parseInt32(c.text, &error);
        EXPECT_EQ(value, c.expected);
        if (c.errorPart == nullptr) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            // The message must quote the text as given, so that the user can tell which argument
            // was meant.
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

TEST(NumberParserTest, Int32WithoutErrorSinkStillRefuses) {
    // A null error pointer is allowed: the refusal then shows in the missing value alone.
    EXPECT_EQ(parseInt32("12abc", nullptr), std::nullopt);
    EXPECT_EQ(parseInt32("12", nullptr), 12);
}

TEST(NumberParserTest, Int32InRangeChecksBothEnds) {
    std::string error;
    // Both bounds belong to the range, so 1 and 64 pass while 0 and 65 do not.
    EXPECT_EQ(parseInt32InRange("1", 1, 64, &error), 1);
    EXPECT_EQ(parseInt32InRange("64", 1, 64, &error), 64);
    EXPECT_EQ(parseInt32InRange("0", 1, 64, &error), std::nullopt);
    EXPECT_EQ(error, "'0' is out of range (1 to 64)");
    EXPECT_EQ(parseInt32InRange("65", 1, 64, &error), std::nullopt);
    EXPECT_EQ(error, "'65' is out of range (1 to 64)");
    // A text that is no number gets that message and not the one about the range; it also replaces
    // the message left by the call before.
    EXPECT_EQ(parseInt32InRange("6x", 1, 64, &error), std::nullopt);
    EXPECT_EQ(error, "'6x' is not a number");
}

struct SecondsCase {
    const char* text;
    // The expected time in milliseconds, or empty when the text must be refused.
    std::optional<long long> millis;
};

TEST(NumberParserTest, SecondsAcceptsUpToThreeDecimalsAndAtMostADay) {
    // A day is 86400 seconds, or 86400000 milliseconds, and is itself accepted; 86400.001 is one
    // millisecond more and is refused. A fourth decimal is refused and not rounded, so 0.0001 does
    // not turn into 0. Digits are needed on both sides of the point.
    const SecondsCase cases[] = {
            {"0", 0},
            {"5", 5000},
            {"0.25", 250},
            {"1.5", 1500},
            {"0.001", 1},
            {"2.000", 2000},
            {"86400", 86400000},
            {"86400.000", 86400000},
            {"86400.001", std::nullopt},
            {"86401", std::nullopt},
            {"99999999999999999999999", std::nullopt},
            {"0.0001", std::nullopt},
            {"", std::nullopt},
            {".5", std::nullopt},
            {"5.", std::nullopt},
            {"-1", std::nullopt},
            {"+1", std::nullopt},
            {"1s", std::nullopt},
            {"1.2.3", std::nullopt},
            {"0x10", std::nullopt},
    };
    for (const SecondsCase& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        std::string error;
        const auto value = parseSeconds(c.text, &error);
        // Must stop the test on a mismatch, because the check below reads the expected value once
        // a result is there.
        ASSERT_EQ(value.has_value(), c.millis.has_value());
        if (value) {
            EXPECT_EQ(value->count(), *c.millis);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace orbatune::tools
