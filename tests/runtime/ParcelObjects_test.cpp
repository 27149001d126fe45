// The parcel's side table as a transport rebuilds it from a peer's entries.
#include <android/binder_ibinder.h>

#include <gtest/gtest.h>

#include <vector>

#include "TestBinders.h"
#include "parcel/Parcel.h"

namespace {

using orbatune::test::newInertBinder;

// An entry covers four bytes, must lie within the data and must start at or after the end of the
// entry before it. With 16 bytes of data, offset 14 would end at 18, and offset 6 falls inside the
// entry that covers 4 to 7. Adding four to 0xfffffffc wraps to 0 in 32 bits, so a plain sum would
// let it through.
TEST(ParcelObjectsTest, MalformedTablesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint32_t> offsets;  // all but the last are accepted
    };
    const Case cases[] = {
            {"past the end", {16}},        {"straddling the end", {14}},
            {"huge offset", {0xfffffffc}}, {"same offset twice", {4, 4}},
            {"overlapping", {4, 6}},       {"decreasing", {8, 4}},
    };
    AIBinder* binder = newInertBinder();
    const std::vector<uint8_t> bytes(16, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel parcel;
        ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_OK);
        for (size_t i = 0; i + 1 < c.offsets.size(); ++i) {
            ASSERT_EQ(parcel.attachBinder(c.offsets[i], binder), STATUS_OK);
        }
        EXPECT_EQ(parcel.attachBinder(c.offsets.back(), binder), STATUS_BAD_VALUE);
        EXPECT_EQ(parcel.objectCount(), c.offsets.size() - 1);
    }
    AParcel parcel;
    EXPECT_EQ(parcel.attachBinder(0, binder), STATUS_BAD_VALUE) << "no data at all";
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_OK);
    EXPECT_EQ(parcel.attachBinder(0, nullptr), STATUS_BAD_VALUE);
    // The accepted entries are gone as well, because each parcel in the loop is destroyed at the
    // end of its round.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1) << "refused entries hold nothing";
    AIBinder_decStrong(binder);
}

TEST(ParcelObjectsTest, AttachedBindersReadBackAndSetDataDropsThem) {
    AIBinder* binder = newInertBinder();
    const std::vector<uint8_t> bytes(12, 0xee);
    AParcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_OK);
    ASSERT_EQ(parcel.attachBinder(0, binder), STATUS_OK);
    ASSERT_EQ(parcel.attachBinder(8, binder), STATUS_OK);
    // One reference from newInertBinder() and one for each attached entry.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);
    AIBinder* read = nullptr;
    ASSERT_EQ(parcel.readStrongBinder(&read), STATUS_OK);
    EXPECT_EQ(read, binder);
    AIBinder_decStrong(read);
    // The first read moved on to offset 4, which lies between the two entries and has none of its
    // own.
    EXPECT_EQ(parcel.readStrongBinder(&read), STATUS_BAD_TYPE) << "0xeeeeeeee is no binder";
    parcel.setDataPosition(8);
    ASSERT_EQ(parcel.readStrongBinder(&read), STATUS_OK);
    AIBinder_decStrong(read);
    // Setting the data again drops both entries and their references, even when the bytes are the
    // same.
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), STATUS_OK);
    EXPECT_EQ(parcel.objectCount(), 0u);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_decStrong(binder);
}

}  // namespace
