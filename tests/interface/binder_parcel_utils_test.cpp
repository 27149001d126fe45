// The allocators of binder_parcel_utils.h, called directly for their rules
// and through the parcel's reads, and the string and vector helpers.
#include <android/binder_parcel_utils.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The lowest length or count, for which length - 1 does not fit in int32_t. The vector round trip
// also sends it as an ordinary element value.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Stands where the allocator must not write.
char gUntouchedChar = 0;
// Its address marks the buffer pointer in the vector tests, so a pointer that was replaced can be
// told from one left alone.
int32_t gUntouchedInt = 0;

// Even an empty string needs one byte for its NUL, so 1 is the smallest length accepted and 0 is
// refused along with the negative ones.
TEST(AParcel_stdStringAllocator, RefusesLengthsWithoutRoomForTheNul) {
    for (int32_t length : {0, -1, -2, kInt32Min}) {
        SCOPED_TRACE(length);
        // Both outputs start with recognizable values: a refusal must leave the string and the
        // buffer pointer as they were.
        std::string string = "kept";
        char* buffer = &gUntouchedChar;
        EXPECT_FALSE(ndk::AParcel_stdStringAllocator(&string, length, &buffer));
        EXPECT_EQ(string, "kept");
        EXPECT_EQ(buffer, &gUntouchedChar);
    }
}

// The length counts the terminating NUL: the string gets one byte less.
TEST(AParcel_stdStringAllocator, SizesTheStringToLengthMinusOne) {
    // Length 1 gives an empty string and 6 gives five characters. 300 is more than the 16
    // characters already there, so the string has to grow.
    for (int32_t length : {1, 2, 6, 300}) {
        SCOPED_TRACE(length);
        std::string string = "previous content";
        char* buffer = nullptr;
        EXPECT_TRUE(ndk::AParcel_stdStringAllocator(&string, length, &buffer));
        EXPECT_EQ(string.size(), static_cast<std::size_t>(length - 1));
        // Growing can move the storage, so the pointer handed back has to be the one valid after
        // the resize.
        EXPECT_EQ(buffer, string.data());
    }
}

// Zero is not among the refused counts, unlike for strings: a vector has no terminator to make
// room for.
TEST(AParcel_stdVectorAllocator, RefusesNegativeCounts) {
    for (int32_t count : {-1, -2, kInt32Min}) {
        SCOPED_TRACE(count);
        std::vector<int32_t> vector = {1, 2};
        int32_t* buffer = &gUntouchedInt;
        EXPECT_FALSE(ndk::AParcel_stdVectorAllocator<int32_t>(&vector, count, &buffer));
        EXPECT_EQ(vector, (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(buffer, &gUntouchedInt);
    }
}

// Exactly `count` elements: kept ones stay, new ones are zero.
TEST(AParcel_stdVectorAllocator, ResizesToExactlyTheCount) {
    struct Case {
        std::vector<int32_t> before;
        int32_t count;
        std::vector<int32_t> after;
    };
    // Covers shrinking, growing, emptying and staying empty. Growing {1, 2} to 5 keeps both
    // elements and appends three zeros.
    const Case cases[] = {
            {{1, 2, 3, 4, 5}, 2, {1, 2}},
            {{1, 2}, 5, {1, 2, 0, 0, 0}},
            {{1, 2}, 0, {}},
            {{}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before.size()) + " -> " + std::to_string(c.count));
        std::vector<int32_t> vector = c.before;
        int32_t* buffer = &gUntouchedInt;
        EXPECT_TRUE(ndk::AParcel_stdVectorAllocator<int32_t>(&vector, c.count, &buffer));
        EXPECT_EQ(vector, c.after);
        // Compared with data() rather than with null, so the check also holds for the empty
        // vectors, whose data() may or may not be null.
        EXPECT_EQ(buffer, vector.data());
    }
}

TEST(AParcelStringHelpers, RoundTripThroughAParcel) {
    // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
    // end after "a".
    for (const std::string& sent : {std::string(), std::string("hello"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(sent);
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), sent), STATUS_OK);
        // Writing leaves the position behind the written data, so it has to go back to 0 before
        // the read.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // Not empty beforehand, so reading the empty string has to clear it.
        std::string read = "previous";
        EXPECT_EQ(ndk::AParcel_readString(parcel.get(), &read), STATUS_OK);
        EXPECT_EQ(read, sent);
    }
}

TEST(AParcelStringHelpers, NullStringIsRefused) {
    ndk::ScopedAParcel parcel(AParcel_create());
    // A null pointer with length -1 writes a null string, which is distinct from the empty string
    // that round-trips above.
    ASSERT_EQ(AParcel_writeString(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::string read = "kept";
    EXPECT_EQ(ndk::AParcel_readString(parcel.get(), &read), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(read, "kept");
}

TEST(AParcelVectorHelpers, RoundTripThroughAParcel) {
    const std::vector<int32_t> cases[] = {{}, {7}, {1, -2, 3, kInt32Min}};
    for (const std::vector<int32_t>& sent : cases) {
        SCOPED_TRACE(sent.size());
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), sent), STATUS_OK);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // Six elements, longer than any vector sent, so each read has to shrink it; a leftover 9
        // would fail the comparison.
        std::vector<int32_t> read = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(ndk::AParcel_readVector(parcel.get(), &read), STATUS_OK);
        EXPECT_EQ(read, sent);
    }
}

// A null array is not an empty one: the empty vector above reads back with STATUS_OK, while this
// gives an error and leaves the target alone.
TEST(AParcelVectorHelpers, NullArrayIsRefused) {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeInt32Array(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::vector<int32_t> read = {4, 5};
    EXPECT_EQ(ndk::AParcel_readVector(parcel.get(), &read), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(read, (std::vector<int32_t>{4, 5}));
}

}  // namespace
