// ConfigsAidl's own wire layout and the int32 list rule; the framing rules
// shared with StatusAidl are in RecordFraming_test.cpp.
#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ParcelWords.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using orbatune::test::concat;
using orbatune::test::parcelOfWords;
using orbatune::test::wordsAt;

TEST(ConfigsAidl, DescriptorNamesTheRecord) {
    EXPECT_STREQ(ConfigsAidl::descriptor, "vendor.zorvik.hardware.orbatune.ConfigsAidl");
}

TEST(ConfigsAidl, NewRecordHasAnEmptyList) {
    EXPECT_TRUE(ConfigsAidl().values.empty());
}

// Size 8 + 4n, the count n, the n elements; an empty list is count 0, never a
// null array.
TEST(ConfigsAidl, WritesSizeCountAndElements) {
    struct Case {
        std::vector<int32_t> values;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
            {{}, {8, 0}},
            {{5}, {12, 1, 5}},
            {{10, -20, 30}, {20, 3, 10, -20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values.size()) + " elements");
        ndk::ScopedAParcel parcel(AParcel_create());
        ConfigsAidl record;
        record.values = c.values;

        ASSERT_EQ(record.writeToParcel(parcel.get()), STATUS_OK);

        EXPECT_EQ(AParcel_getDataSize(parcel.get()), static_cast<int32_t>(4 * c.words.size()));
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
        EXPECT_EQ(wordsAt(parcel.get(), 0, c.words.size()), c.words);
    }
}

// The list is resized to exactly the count read, whatever it held.
TEST(ConfigsAidl, ReadResizesTheListToTheCountRead) {
    struct Case {
        std::vector<int32_t> before;
        std::vector<int32_t> sent;
    };
    const Case cases[] = {
            {{1, 2, 3, 4, 5}, {8, 9}},
            {{1, 2}, {5, 6, 7, 8, 9}},
            {{1, 2, 3}, {}},
            {{}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before.size()) + " -> " + std::to_string(c.sent.size()));
        const int32_t count = static_cast<int32_t>(c.sent.size());
        ndk::ScopedAParcel parcel = parcelOfWords(concat({8 + 4 * count, count}, c.sent));
        ConfigsAidl record;
        record.values = c.before;

        EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_OK);

        EXPECT_EQ(record.values, c.sent);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8 + 4 * count);
    }
}

// The list's failures come from the platform's array read and are passed on
// unchanged; the list keeps its content.
TEST(ConfigsAidl, RefusedListsKeepTheirContent) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;
        binder_status_t expected;
    };
    const Case cases[] = {
            {"null array", {8, -1}, STATUS_UNEXPECTED_NULL},
            {"count below -1", {8, -2}, STATUS_BAD_VALUE},
            {"count beyond the data", {16, 1000, 1, 2}, STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel = parcelOfWords(c.words);
        ConfigsAidl record;
        record.values = {4, 5, 6};

        EXPECT_EQ(record.readFromParcel(parcel.get()), c.expected);

        EXPECT_EQ(record.values, (std::vector<int32_t>{4, 5, 6}));
    }
}

}  // namespace
