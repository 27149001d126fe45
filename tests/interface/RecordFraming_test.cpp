// The size-prefixed framing, checked for both records of the package: every
// rule of reading a body (bad sizes, absent and skipped fields, sizes that
// end inside the field, failing reads) and the write path's patching and
// failures.
#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ParcelWords.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using orbatune::test::concat;
using orbatune::test::filler;
using orbatune::test::parcelOfWords;
using orbatune::test::wordsAt;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
// The largest parcel the runtime holds.
constexpr int32_t kMaxParcelBytes = 16 * 1024 * 1024;

// For each record: a value to write, the field's words as the platform
// encodes them, and a different value the record holds before a read, so
// that an untouched record can be told from a read one.
template <typename Record>
struct RecordSample;

template <>
struct RecordSample<StatusAidl> {
    static StatusAidl written() {
        StatusAidl record;
        record.code = 0x5eed;
        return record;
    }
    static StatusAidl before() {
        StatusAidl record;
        record.code = -3;
        return record;
    }
    static std::vector<int32_t> fieldWords() { return {0x5eed}; }
};

template <>
struct RecordSample<ConfigsAidl> {
    static ConfigsAidl written() {
        ConfigsAidl record;
        record.values = {7, -8, 9};
        return record;
    }
    static ConfigsAidl before() {
        ConfigsAidl record;
        record.values = {1, 1, 1, 1};
        return record;
    }
    static std::vector<int32_t> fieldWords() { return {3, 7, -8, 9}; }
};

template <typename Record>
class RecordFramingTest : public testing::Test {
  protected:
    using Sample = RecordSample<Record>;

    static int32_t fieldBytes() { return static_cast<int32_t>(4 * Sample::fieldWords().size()); }

    // A body with the given size word followed by the field's words.
    static std::vector<int32_t> bodyWithSize(int32_t size) {
        return concat({size}, Sample::fieldWords());
    }
};

using Records = testing::Types<StatusAidl, ConfigsAidl>;

class RecordName {
  public:
    template <typename Record>
    static std::string GetName(int) {
        return std::is_same_v<Record, StatusAidl> ? "StatusAidl" : "ConfigsAidl";
    }
};

TYPED_TEST_SUITE(RecordFramingTest, Records, RecordName);

TYPED_TEST(RecordFramingTest, WritesSizeThenFieldAtTheCurrentPosition) {
    const int32_t start = 12;
    ndk::ScopedAParcel parcel = parcelOfWords(filler(3));
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);

    ASSERT_EQ(TestFixture::Sample::written().writeToParcel(parcel.get()), STATUS_OK);

    const int32_t size = 4 + TestFixture::fieldBytes();
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), start + size);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), start + size);
    EXPECT_EQ(wordsAt(parcel.get(), start, 1 + TestFixture::Sample::fieldWords().size()),
              TestFixture::bodyWithSize(size));
}

TYPED_TEST(RecordFramingTest, ReadsBackWhatItWrote) {
    ndk::ScopedAParcel parcel = parcelOfWords(filler(2));
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 8), STATUS_OK);
    ASSERT_EQ(TestFixture::Sample::written().writeToParcel(parcel.get()), STATUS_OK);
    const int32_t end = AParcel_getDataPosition(parcel.get());
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 8), STATUS_OK);

    TypeParam record = TestFixture::Sample::before();
    EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_OK);

    EXPECT_EQ(record, TestFixture::Sample::written()) << record.toString();
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), end);
}

// A size that cannot be right is refused after the size word alone; the
// field's bytes that follow are not touched.
TYPED_TEST(RecordFramingTest, RefusesImpossibleSizes) {
    struct Case {
        int32_t start;
        int32_t size;
    };
    const Case cases[] = {
            {8, 3},
            {8, 0},
            {8, -1},
            {8, -4},
            {8, kInt32Min},
            // start + size would pass the largest position.
            {100, kInt32Max - 99},
            {100, kInt32Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", size " + std::to_string(c.size));
        ndk::ScopedAParcel parcel =
                parcelOfWords(concat(filler(c.start / 4), TestFixture::bodyWithSize(c.size)));
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), c.start), STATUS_OK);
        TypeParam record = TestFixture::Sample::before();

        EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_BAD_VALUE);

        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), c.start + 4);
        EXPECT_EQ(record, TestFixture::Sample::before()) << record.toString();
    }
}

// start + size is then exactly the largest position: allowed.
TYPED_TEST(RecordFramingTest, AcceptsABodyEndingAtTheLargestPosition) {
    const int32_t start = 100;
    ndk::ScopedAParcel parcel =
            parcelOfWords(concat(filler(start / 4), TestFixture::bodyWithSize(kInt32Max - start)));
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);
    TypeParam record = TestFixture::Sample::before();

    EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_OK);

    EXPECT_EQ(record, TestFixture::Sample::written()) << record.toString();
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), kInt32Max);
}

// A writer that knew no fields sends the size word alone.
TYPED_TEST(RecordFramingTest, SizeFourLeavesTheFieldAsItWas) {
    const int32_t start = 4;
    const int32_t next = 0x7a7a;
    ndk::ScopedAParcel parcel =
            parcelOfWords(concat(filler(1), concat({4, next}, TestFixture::Sample::fieldWords())));

    TypeParam earlier = TestFixture::Sample::before();
    TypeParam fresh;
    for (TypeParam* record : {&earlier, &fresh}) {
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);
        EXPECT_EQ(record->readFromParcel(parcel.get()), STATUS_OK);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), start + 4);
    }
    EXPECT_EQ(earlier, TestFixture::Sample::before()) << earlier.toString();
    EXPECT_EQ(fresh, TypeParam()) << fresh.toString();

    int32_t word = 0;
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &word), STATUS_OK);
    EXPECT_EQ(word, next);
}

TYPED_TEST(RecordFramingTest, SkipsTheFieldsOfANewerWriter) {
    const int32_t next = 0x7a7a;
    const int32_t size = 4 + TestFixture::fieldBytes() + 8;
    ndk::ScopedAParcel parcel =
            parcelOfWords(concat(TestFixture::bodyWithSize(size), {111, 222, next}));
    TypeParam record = TestFixture::Sample::before();

    EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_OK);

    EXPECT_EQ(record, TestFixture::Sample::written()) << record.toString();
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), size);
    int32_t word = 0;
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &word), STATUS_OK);
    EXPECT_EQ(word, next);
}

// No test that the field ended within the size: the field is read in full and
// the position then moves back to where the size says the body ends.
TYPED_TEST(RecordFramingTest, SizeEndingInsideTheFieldStillReadsItWhole) {
    const int32_t start = 8;
    for (int32_t size : {5, 4 + TestFixture::fieldBytes() - 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        ndk::ScopedAParcel parcel =
                parcelOfWords(concat(filler(start / 4), TestFixture::bodyWithSize(size)));
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);
        TypeParam record = TestFixture::Sample::before();

        EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_OK);

        EXPECT_EQ(record, TestFixture::Sample::written()) << record.toString();
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), start + size);
    }
}

// A failing platform read is passed on unchanged and nothing is repositioned.
TYPED_TEST(RecordFramingTest, PassesOnAFailedRead) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;
        int32_t positionAfter;
    };
    const Case cases[] = {
            {"no size word", {}, 0},
            {"size promises a field that is missing", {4 + TestFixture::fieldBytes()}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel = parcelOfWords(c.words);
        TypeParam record = TestFixture::Sample::before();

        EXPECT_EQ(record.readFromParcel(parcel.get()), STATUS_NOT_ENOUGH_DATA);

        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), c.positionAfter);
        EXPECT_EQ(record, TestFixture::Sample::before()) << record.toString();
    }
}

// Nothing is rolled back: a write that fails after the placeholder leaves
// the placeholder, whose size still reads 0.
TYPED_TEST(RecordFramingTest, FailedWriteLeavesAZeroSize) {
    ndk::ScopedAParcel parcel(AParcel_create());
    const int32_t start = kMaxParcelBytes - 4;
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);

    EXPECT_EQ(TestFixture::Sample::written().writeToParcel(parcel.get()), STATUS_NO_MEMORY);

    EXPECT_EQ(AParcel_getDataSize(parcel.get()), kMaxParcelBytes);
    EXPECT_EQ(wordsAt(parcel.get(), start, 1), std::vector<int32_t>{0});
}

TYPED_TEST(RecordFramingTest, FailedPlaceholderIsPassedOn) {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), kMaxParcelBytes), STATUS_OK);

    EXPECT_EQ(TestFixture::Sample::written().writeToParcel(parcel.get()), STATUS_NO_MEMORY);
}

}  // namespace
