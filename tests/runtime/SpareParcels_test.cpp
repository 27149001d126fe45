// Parcels are kept per thread after AParcel_delete and handed out again: a
// parcel that comes back must be as good as a new one, must not hold on to
// anything its last user put in it, and must be freed when its thread ends.
// Meant to run under AddressSanitizer (leaks, uses after free) as well.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "TestBinders.h"

namespace {

using orbatune::test::countDestroyed;
using orbatune::test::destroyedBinders;
using orbatune::test::keepArgs;

binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
    return AParcel_writeInt32(out, 7);
}

AIBinder_Class* testClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define("spare.parcels.test", keepArgs, countDestroyed, onTransact);
    return clazz;
}

// Empty, positioned at 0, readable as nothing, and writes the usual bytes.
void expectLikeNew(AParcel* parcel) {
    EXPECT_EQ(AParcel_getDataSize(parcel), 0);
    EXPECT_EQ(AParcel_getDataPosition(parcel), 0);
    int32_t value = 0;
    EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_NOT_ENOUGH_DATA);
    AIBinder* binder = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(parcel, &binder), STATUS_NOT_ENOUGH_DATA);
    ASSERT_EQ(AParcel_writeString(parcel, "ab", 2), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(parcel), 8);
    AParcel_setDataPosition(parcel, 4);
    uint32_t word = 0;
    ASSERT_EQ(AParcel_readUint32(parcel, &word), STATUS_OK);
    EXPECT_EQ(word, 0x00006261u) << "the padding after the NUL is zero";
}

TEST(SpareParcelsTest, ParcelComesBackLikeNew) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    struct Case {
        const char* name;
        std::function<void(AParcel*)> use;
    };
    const Case cases[] = {
            {"plain data, position moved",
             [](AParcel* p) {
                 for (int i = 0; i < 10; ++i)
                     AParcel_writeInt32(p, -1);
                 AParcel_setDataPosition(p, 12);
             }},
            {"a binder",
             [binder](AParcel* p) {
                 AParcel_writeInt32(p, -1);
                 AParcel_writeStrongBinder(p, binder);
             }},
            {"many binders",
             [binder](AParcel* p) {
                 for (int i = 0; i < 40; ++i)
                     AParcel_writeStrongBinder(p, binder);
             }},
            {"data beyond the object's own buffer",
             [](AParcel* p) {
                 const std::vector<int32_t> words(1000, -1);
                 AParcel_writeInt32Array(p, words.data(), static_cast<int32_t>(words.size()));
             }},
            {"data beyond what a spare keeps",
             [](AParcel* p) {
                 const std::vector<int8_t> bytes(64 * 1024, -1);
                 AParcel_writeByteArray(p, bytes.data(), static_cast<int32_t>(bytes.size()));
             }},
            {"a position past the end", [](AParcel* p) { AParcel_setDataPosition(p, 1 << 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two parcels in flight, as a request and its reply are.
        AParcel* first = AParcel_create();
        AParcel* second = AParcel_create();
        c.use(first);
        c.use(second);
        AParcel_delete(first);
        AParcel_delete(second);
        EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1)
                << "a dropped parcel keeps no reference to its binders";
        first = AParcel_create();
        second = AParcel_create();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        expectLikeNew(first);
        expectLikeNew(second);
        AParcel_delete(first);
        AParcel_delete(second);
    }
    AIBinder_decStrong(binder);
}

TEST(SpareParcelsTest, BinderReleasedWithItsParcelGoesAtOnce) {
    destroyedBinders = 0;
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    AParcel* parcel = AParcel_create();
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, binder), STATUS_OK);
    AIBinder_decStrong(binder);
    EXPECT_EQ(destroyedBinders.load(), 0);
    AParcel_delete(parcel);
    EXPECT_EQ(destroyedBinders.load(), 1);
}

// A binder whose last reference goes with a parcel runs its class's
// onDestroy from inside AParcel_delete; that code may use parcels itself.
void onDestroyNested(void*) {
    AParcel* parcels[3];
    for (AParcel*& parcel : parcels) {
        parcel = AParcel_create();
        AParcel_writeInt32(parcel, 1);
    }
    for (AParcel* parcel : parcels)
        AParcel_delete(parcel);
    destroyedBinders.fetch_add(1);
}

TEST(SpareParcelsTest, ParcelsUsedWhileAParcelIsDropped) {
    AIBinder_Class* clazz = AIBinder_Class_define("spare.parcels.test.INested", keepArgs,
                                                  onDestroyNested, onTransact);
    destroyedBinders = 0;
    AParcel* spare = AParcel_create();
    AParcel_delete(spare);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    AParcel* parcel = AParcel_create();
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, binder), STATUS_OK);
    AIBinder_decStrong(binder);
    AParcel_delete(parcel);
    EXPECT_EQ(destroyedBinders.load(), 1);

    // None of them is handed out twice.
    std::set<AParcel*> live;
    for (int i = 0; i < 4; ++i) {
        AParcel* next = AParcel_create();
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(live.insert(next).second) << "parcel " << i << " is already in use";
        expectLikeNew(next);
    }
    for (AParcel* next : live)
        AParcel_delete(next);
}

TEST(SpareParcelsTest, TransactionsReuseParcels) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    for (int i = 0; i < 100; ++i) {
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
        AParcel* out = nullptr;
        const binder_flags_t flags = i % 2 == 0 ? FLAG_CLEAR_BUF : 0;
        ASSERT_EQ(AIBinder_transact(binder, FIRST_CALL_TRANSACTION, &in, &out, flags), STATUS_OK);
        int32_t value = 0;
        ASSERT_EQ(AParcel_readInt32(out, &value), STATUS_OK);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(AParcel_getDataSize(out), 4) << "nothing of an earlier reply is left";
        AParcel_delete(out);
    }
    AIBinder_decStrong(binder);
}

// Deletes its parcel when the thread's objects are destroyed.
struct ParcelAtThreadExit {
    AParcel* parcel = nullptr;
    ~ParcelAtThreadExit() {
        if (parcel != nullptr) AParcel_delete(parcel);
    }
};

TEST(SpareParcelsTest, ThreadsEndWithoutLeaksOrUsesAfterFree) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Made before the thread keeps any spare, so destroyed after
            // its spares are gone.
            thread_local ParcelAtThreadExit early;
            early.parcel = AParcel_create();
            for (int i = 0; i < 50; ++i) {
                AParcel* parcel = AParcel_create();
                AParcel_writeInt32(parcel, i);
                AParcel_delete(parcel);
            }
            // Made after, so destroyed while the spares are still there.
            thread_local ParcelAtThreadExit late;
            late.parcel = AParcel_create();
            if (t % 2 == 0) AParcel_writeInt32(late.parcel, t);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

#if defined(__SANITIZE_ADDRESS__)
#define SPARE_PARCELS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPARE_PARCELS_TEST_ASAN 1
#endif
#endif

#if defined(SPARE_PARCELS_TEST_ASAN)
TEST(SpareParcelsDeathTest, UseAfterDeleteIsStillReported) {
    AParcel* parcel = AParcel_create();
    AParcel_writeInt32(parcel, 1);
    AParcel_delete(parcel);
    EXPECT_DEATH(AParcel_getDataSize(parcel), "use-after-poison");
}
#endif

}  // namespace
