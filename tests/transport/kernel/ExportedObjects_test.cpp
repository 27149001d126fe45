/*
 * Checks how long the table of exported binders keeps a local binder alive. A send in progress and
 * the driver's strong counts each hold it, and it must be destroyed once neither is left. The
 * tests play the driver's part by calling the add and drop methods themselves, and read gDestroyed
 * to see whether the binder has gone. Most give up their own reference first, since otherwise the
 * binder would outlive whatever the table did.
 */
#include "transport/kernel/ExportedObjects.h"

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <atomic>

#include "binder/LocalBinder.h"

namespace binder_host::kernel {
namespace {

// Raised by the class's destroy callback, so it tells when a binder has really been destroyed, not
// merely released once.
std::atomic<int> gDestroyed{0};

void* create(void* args) {
    return args;
}
void destroy(void*) {
    gDestroyed.fetch_add(1);
}
binder_status_t transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// A local binder whose user data tells when it has gone, handed to the
// table as a send would be.
class ExportedObjectsTest : public ::testing::Test {
  protected:
    ExportedObjectsTest() {
        // A function-local static, so the class is defined once and shared by every fixture
        // object.
        static AIBinder_Class* clazz =
                AIBinder_Class_define("test.IExported", create, destroy, transact);
        binder_ = AIBinder_new(clazz, nullptr);
        // The previous fixture's binder may have raised the count as it was torn down, so each
        // test starts again from zero.
        gDestroyed = 0;
    }
    ~ExportedObjectsTest() override {
        // Null once a test has given its reference away, which keeps it from being dropped twice.
        if (binder_ != nullptr) AIBinder_decStrong(binder_);
    }

    // Sends the binder once, as a transaction does, and drops the caller's
    // own reference: only the table can keep it now.
    binder_uintptr_t sendAndLetGo() {
        const binder_uintptr_t id = table_.startSend(binder_);
        AIBinder_decStrong(binder_);
        binder_ = nullptr;
        return id;
    }
    void sendDone(binder_uintptr_t id) {
        std::vector<ExportedObjects::Released> released;
        // What the table hands back dies with the local vector on return, so callers can check
        // gDestroyed straight afterwards.
        table_.sendDone({id}, &released);
    }
    bool holdsPeers(binder_uintptr_t id) {
        Sp<AIBinder> binder = table_.find(id, id);
        return binder && binder->asLocal()->heldByPeers();
    }

    AIBinder* binder_ = nullptr;
    ExportedObjects table_;
};

TEST_F(ExportedObjectsTest, ASendKeepsTheBinderUntilTheDriverTakesOver) {
    const binder_uintptr_t id = sendAndLetGo();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(table_.addWeak(id, id));
    ASSERT_TRUE(table_.addStrong(id, id));
    EXPECT_TRUE(holdsPeers(id));
    sendDone(id);
    EXPECT_EQ(gDestroyed.load(), 0) << "the driver's strong count keeps it";
    ExportedObjects::Released released;
    ASSERT_TRUE(table_.dropStrong(id, id, &released));
    // Emptied before the check, because a reference handed out by the table would still keep the
    // binder alive.
    released = {};
    EXPECT_EQ(gDestroyed.load(), 1) << "no strong count, no send: it goes";
    ASSERT_TRUE(table_.dropWeak(id, id, &released));
    released = {};
    EXPECT_EQ(table_.size(), 0u);
}

TEST_F(ExportedObjectsTest, ASendTheDriverNeverAnnouncedLetsGoWhenItEnds) {
    const binder_uintptr_t id = sendAndLetGo();
    sendDone(id);
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(table_.size(), 0u);
    EXPECT_FALSE(table_.find(id, id));
}

TEST_F(ExportedObjectsTest, AReleaseHandledBeforeItsAcquireLeavesNothingHeld) {
    const binder_uintptr_t id = sendAndLetGo();
    ExportedObjects::Released released;
    // Another thread read the acquire first but handles it later.
    ASSERT_TRUE(table_.dropStrong(id, id, &released));
    // The late acquire must cancel the release already handled. If it counted as a new hold, the
    // binder would survive the end of the send.
    ASSERT_TRUE(table_.addStrong(id, id));
    sendDone(id);
    EXPECT_EQ(gDestroyed.load(), 1);
}

TEST_F(ExportedObjectsTest, TheSameBinderTravelsByOneIdWhileExported) {
    // An extra reference for the length of the test, matched by the decStrong at the end; the
    // fixture still drops its own.
    AIBinder_incStrong(binder_);
    const binder_uintptr_t first = table_.startSend(binder_);
    const binder_uintptr_t second = table_.startSend(binder_);
    EXPECT_EQ(first, second);
    // Two sends were started, so two must be ended, even though both carry the same id.
    sendDone(first);
    sendDone(second);
    AIBinder_decStrong(binder_);
}

TEST_F(ExportedObjectsTest, NodesNeverExportedAreRefused) {
    const binder_uintptr_t id = table_.startSend(binder_);
    ExportedObjects::Released released;
    EXPECT_FALSE(table_.addStrong(id + 1, id + 1));
    EXPECT_FALSE(table_.addStrong(id, id + 1)) << "a cookie that is not the node's";
    EXPECT_FALSE(table_.dropWeak(0, 0, &released)) << "no context manager here";
    EXPECT_FALSE(table_.find(id, 0));
    EXPECT_TRUE(table_.find(id, id));
    sendDone(id);
}

TEST_F(ExportedObjectsTest, TheContextManagerStaysWhateverTheDriverSays) {
    ASSERT_TRUE(table_.setContextManager(binder_));
    AIBinder_decStrong(binder_);
    binder_ = nullptr;
    ExportedObjects::Released released;
    ASSERT_TRUE(table_.addStrong(0, 0));
    ASSERT_TRUE(table_.dropStrong(0, 0, &released));
    // One more drop than there were adds: even an unbalanced count must not release the context
    // manager.
    ASSERT_TRUE(table_.dropStrong(0, 0, &released));
    released = {};
    EXPECT_EQ(gDestroyed.load(), 0);
    EXPECT_TRUE(table_.find(0, 0));
}

}  // namespace
}  // namespace binder_host::kernel
