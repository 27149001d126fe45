#include "transport/socket/ExportTable.h"

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "../runtime/TestBinders.h"
#include "binder/LocalBinder.h"
#include "transport/socket/WireFormat.h"

namespace binder_host::socket {
namespace {

// A local binder the test owns, as the connection's caller would.
Sp<AIBinder> newLocalBinder() {
    return Sp<AIBinder>::adopt(orbatune::test::newInertBinder());
}

bool heldByPeers(const Sp<AIBinder>& binder) {
    return binder->asLocal()->heldByPeers();
}

TEST(ExportTable, OneHandlePerBinderWhileThePeerHoldsIt) {
    ExportTable table;
    const Sp<AIBinder> first = newLocalBinder();
    const Sp<AIBinder> second = newLocalBinder();
    EXPECT_TRUE(table.empty());

    const uint32_t handle = table.add(first.get());
    EXPECT_NE(handle, kNoHandle);
    EXPECT_EQ(table.add(first.get()), handle);
    const uint32_t other = table.add(second.get());
    EXPECT_NE(other, kNoHandle);
    EXPECT_NE(other, handle);

    EXPECT_EQ(table.find(handle).get(), first.get());
    EXPECT_EQ(table.find(other).get(), second.get());
    // The table keeps one reference per binder, however often it is sent.
    EXPECT_EQ(first->strongCount(), 2);
    // Two references from one peer are one peer holding it.
    EXPECT_TRUE(heldByPeers(first));
    Sp<AIBinder> dropped;
    ASSERT_TRUE(table.release(handle, 1, &dropped));
    EXPECT_TRUE(heldByPeers(first));
    EXPECT_FALSE(dropped);
}

// Handles a peer names that it was never given, or releases of more than it
// holds, are refused and change nothing.
TEST(ExportTable, ReleasesCountDownAndRefuseWhatThePeerDoesNotHold) {
    struct Case {
        const char* what;
        bool knownHandle;
        uint32_t unknownHandle;
        uint64_t count;
        bool accepted;
        bool lastGoes;
    };
    const Case cases[] = {
            {"one of two references", true, 0, 1, true, false},
            {"both references at once", true, 0, 2, true, true},
            {"a release of nothing", true, 0, 0, true, false},
            {"more than the peer holds", true, 0, 3, false, false},
            {"the most a frame can say", true, 0, std::numeric_limits<uint64_t>::max(), false,
             false},
            {"the handle that means none", false, kNoHandle, 1, false, false},
            {"a handle never given", false, 12345, 1, false, false},
            {"the largest handle", false, std::numeric_limits<uint32_t>::max(), 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportTable table;
        const Sp<AIBinder> binder = newLocalBinder();
        const uint32_t handle = table.add(binder.get());
        ASSERT_EQ(table.add(binder.get()), handle);

        Sp<AIBinder> dropped;
        EXPECT_EQ(table.release(c.knownHandle ? handle : c.unknownHandle, c.count, &dropped),
                  c.accepted);
        if (c.lastGoes) {
            // The table's reference comes back to be released outside the
            // connection's lock: it is still there until the caller drops it.
            EXPECT_EQ(dropped.get(), binder.get());
            EXPECT_EQ(binder->strongCount(), 2);
            EXPECT_FALSE(table.find(handle));
            EXPECT_TRUE(table.empty());
            EXPECT_FALSE(heldByPeers(binder));
            dropped.reset();
            EXPECT_EQ(binder->strongCount(), 1);
            continue;
        }
        EXPECT_FALSE(dropped);
        EXPECT_EQ(table.find(handle).get(), binder.get());
        EXPECT_TRUE(heldByPeers(binder));
        // What is left is still exactly what the peer holds.
        const uint64_t left = c.accepted ? 2 - c.count : 2;
        EXPECT_FALSE(table.release(handle, left + 1, &dropped));
        EXPECT_TRUE(table.release(handle, left, &dropped));
        EXPECT_EQ(dropped.get(), binder.get());
    }
}

// A peer that kept a handle past its release must not reach whatever is
// exported next: a binder sent again gets a new handle.
TEST(ExportTable, ReleasedHandlesAreNotGivenAgain) {
    ExportTable table;
    const Sp<AIBinder> binder = newLocalBinder();
    const Sp<AIBinder> other = newLocalBinder();
    std::set<uint32_t> seen;
    for (int round = 0; round < 3; ++round) {
        const uint32_t handle = table.add(binder.get());
        EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " given twice";
        Sp<AIBinder> dropped;
        ASSERT_TRUE(table.release(handle, 1, &dropped));
        EXPECT_FALSE(table.find(handle));
        const uint32_t otherHandle = table.add(other.get());
        EXPECT_TRUE(seen.insert(otherHandle).second) << "handle " << otherHandle << " given twice";
        ASSERT_TRUE(table.release(otherHandle, 1, &dropped));
    }
}

TEST(ExportTable, TakeAllHandsBackOneReferencePerBinderAndEndsThePeersHolds) {
    ExportTable table;
    const Sp<AIBinder> first = newLocalBinder();
    const Sp<AIBinder> second = newLocalBinder();
    const uint32_t handle = table.add(first.get());
    table.add(first.get());
    table.add(second.get());

    std::vector<Sp<AIBinder>> all = table.takeAll();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.find(handle));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(heldByPeers(first));
    EXPECT_FALSE(heldByPeers(second));
    EXPECT_EQ(first->strongCount(), 2);
    all.clear();
    EXPECT_EQ(first->strongCount(), 1);
    EXPECT_EQ(second->strongCount(), 1);

    // A release that arrives after the peer is gone finds nothing.
    Sp<AIBinder> dropped;
    EXPECT_FALSE(table.release(handle, 1, &dropped));
}

}  // namespace
}  // namespace binder_host::socket
