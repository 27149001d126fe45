// StatusAidl's own wire layout; the framing rules shared with ConfigsAidl are
// in RecordFraming_test.cpp.
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ParcelWords.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using orbatune::test::filler;
using orbatune::test::parcelOfWords;
using orbatune::test::wordsAt;

TEST(StatusAidl, DescriptorNamesTheRecord) {
    EXPECT_STREQ(StatusAidl::descriptor, "vendor.zorvik.hardware.orbatune.StatusAidl");
}

TEST(StatusAidl, NewRecordHasCodeZero) {
    EXPECT_EQ(StatusAidl().code, 0);
}

// At any position p: the size 8 at p, the code at p + 4, and p + 8 after.
TEST(StatusAidl, WritesSizeEightThenTheCode) {
    const int32_t codes[] = {0, 1, -1, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
    for (int32_t position : {0, 4, 40}) {
        for (int32_t code : codes) {
            SCOPED_TRACE("position " + std::to_string(position) + ", code " + std::to_string(code));
            ndk::ScopedAParcel parcel = parcelOfWords(filler(position / 4));
            ASSERT_EQ(AParcel_setDataPosition(parcel.get(), position), STATUS_OK);
            StatusAidl record;
            record.code = code;

            ASSERT_EQ(record.writeToParcel(parcel.get()), STATUS_OK);

            EXPECT_EQ(wordsAt(parcel.get(), position, 2), (std::vector<int32_t>{8, code}));
            EXPECT_EQ(AParcel_getDataPosition(parcel.get()), position + 8);

            ASSERT_EQ(AParcel_setDataPosition(parcel.get(), position), STATUS_OK);
            StatusAidl read;
            EXPECT_EQ(read.readFromParcel(parcel.get()), STATUS_OK);
            EXPECT_EQ(read.code, code);
        }
    }
}

// Bytes written over by a later write at the same place: the patch of the
// size must not disturb what stands after the body.
TEST(StatusAidl, RewritingInsideAParcelKeepsTheBytesAfterIt) {
    ndk::ScopedAParcel parcel = parcelOfWords({-9, -9, -9, 0x1234});
    StatusAidl record;
    record.code = 77;

    ASSERT_EQ(record.writeToParcel(parcel.get()), STATUS_OK);

    EXPECT_EQ(wordsAt(parcel.get(), 0, 4), (std::vector<int32_t>{8, 77, -9, 0x1234}));
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
}

}  // namespace
