/*
 * Checks the names given to binder status codes and exception codes against two tables of number
 * and name. Each table row goes through both the bare name lookup and the describing function,
 * which adds the number in parentheses. The two kinds of code need separate functions because
 * their numbers overlap: -2 is STATUS_NAME_NOT_FOUND as a status but EX_BAD_PARCELABLE as an
 * exception.
 */
#include "StatusNames.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>

namespace orbatune::tools {
namespace {

struct Named {
    int32_t code;
    const char* name;
};

// The numbers are spelled out: they are what a person compares with the
// output of another tool, so a renumbered constant must show up here.
constexpr Named kStatuses[] = {
        {0, "STATUS_OK"},
        {INT32_MIN, "STATUS_UNKNOWN_ERROR"},
        {-12, "STATUS_NO_MEMORY"},
        {-38, "STATUS_INVALID_OPERATION"},
        {-22, "STATUS_BAD_VALUE"},
        {INT32_MIN + 1, "STATUS_BAD_TYPE"},
        {-2, "STATUS_NAME_NOT_FOUND"},
        {-1, "STATUS_PERMISSION_DENIED"},
        {-19, "STATUS_NO_INIT"},
        {-17, "STATUS_ALREADY_EXISTS"},
        {-32, "STATUS_DEAD_OBJECT"},
        {INT32_MIN + 2, "STATUS_FAILED_TRANSACTION"},
        {-75, "STATUS_BAD_INDEX"},
        {-61, "STATUS_NOT_ENOUGH_DATA"},
        {-11, "STATUS_WOULD_BLOCK"},
        {-110, "STATUS_TIMED_OUT"},
        {-74, "STATUS_UNKNOWN_TRANSACTION"},
        {INT32_MIN + 7, "STATUS_FDS_NOT_ALLOWED"},
        {INT32_MIN + 8, "STATUS_UNEXPECTED_NULL"},
};

// The codes run from 0 to -9 without a gap and then jump to -129, so a lookup by position would
// not fit the last one.
constexpr Named kExceptions[] = {
        {0, "EX_NONE"},
        {-1, "EX_SECURITY"},
        {-2, "EX_BAD_PARCELABLE"},
        {-3, "EX_ILLEGAL_ARGUMENT"},
        {-4, "EX_NULL_POINTER"},
        {-5, "EX_ILLEGAL_STATE"},
        {-6, "EX_NETWORK_MAIN_THREAD"},
        {-7, "EX_UNSUPPORTED_OPERATION"},
        {-8, "EX_SERVICE_SPECIFIC"},
        {-9, "EX_PARCELABLE"},
        {-129, "EX_TRANSACTION_FAILED"},
};

TEST(StatusNamesTest, EveryStatusCodeHasItsName) {
    for (const Named& s : kStatuses) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(statusName(s.code), s.name);
        // For -32 this expects "STATUS_DEAD_OBJECT (-32)".
        EXPECT_EQ(describeStatus(s.code),
                  std::string(s.name) + " (" + std::to_string(s.code) + ")");
    }
}

TEST(StatusNamesTest, EveryExceptionCodeHasItsName) {
    for (const Named& e : kExceptions) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(exceptionName(e.code), e.name);
        EXPECT_EQ(describeException(e.code),
                  std::string(e.name) + " (" + std::to_string(e.code) + ")");
    }
}

// An unknown number gives an empty name but still a full description, so the number is not lost.
// -10 is the first value past the unbroken run of exception codes, and 1 and INT32_MAX cover the
// positive side.
TEST(StatusNamesTest, NumbersOfNoCodeAreShownAsUnknown) {
    EXPECT_EQ(statusName(-9999), "");
    EXPECT_EQ(describeStatus(-9999), "unknown status (-9999)");
    EXPECT_EQ(describeStatus(1), "unknown status (1)");
    EXPECT_EQ(exceptionName(-10), "");
    EXPECT_EQ(describeException(-10), "unknown exception (-10)");
    EXPECT_EQ(describeException(INT32_MAX), "unknown exception (2147483647)");
}

}  // namespace
}  // namespace orbatune::tools
