// The socket transport through loopback proxies: a real connection over a
// socket pair, with both of its ends in this process.
#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <binder_host.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"

namespace binder_host::testing {
namespace {

// The sockets this process has open, by the kernel's names for them.
std::set<std::string> openSockets() {
    std::set<std::string> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return sockets;
    while (dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // The loop also meets "." and "..", which are not links: readlink fails on them and n > 0
        // skips them. readlink adds no terminator, so n gives the length. A socket's link reads
        // like socket:[12345], which names the socket and not the descriptor, so two descriptors
        // for one socket make one entry.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) {
            sockets.emplace(target, static_cast<size_t>(n));
        }
    }
    ::closedir(dir);
    return sockets;
}

// Gives each test a new local binder and its own loopback proxy. Members are destroyed in reverse
// order, so the proxy goes before the object it reaches. The binder the service holds lives in
// process-wide state that this fixture does not reset, which is why tests that send a binder with
// kHold send a null one before they end.
class SocketConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        local_.reset(newTestBinder());
        ASSERT_TRUE(local_);
        proxy_.reset(ABinderHost_newLoopbackProxy(local_.get()));
        ASSERT_TRUE(proxy_);
        // A proxy starts without a class, and AIBinder_prepareTransaction needs one to write the
        // interface token, so no call could be made before this.
        ASSERT_TRUE(AIBinder_associateClass(proxy_.get(), testClass()));
    }

    OwnedBinder local_;
    OwnedBinder proxy_;
};

TEST_F(SocketConnection, LoopbackProxyIsARemoteBinderOfTheObject) {
    EXPECT_TRUE(AIBinder_isRemote(proxy_.get()));
    EXPECT_NE(proxy_.get(), local_.get());
    EXPECT_EQ(AIBinder_getUserData(proxy_.get()), nullptr);
    EXPECT_TRUE(AIBinder_isAlive(proxy_.get()));
    EXPECT_EQ(AIBinder_ping(proxy_.get()), STATUS_OK);
    OwnedParcel reply;
    ASSERT_EQ(call(proxy_.get(), kEcho, {1234}, {}, reply.out()), STATUS_OK);
    EXPECT_EQ(readInt(reply.get()), 1234);
    // kEcho answers a single int32, so position 4 after reading it shows that nothing precedes the
    // value in the reply.
    EXPECT_EQ(AParcel_getDataPosition(reply.get()), 4);

    EXPECT_EQ(ABinderHost_newLoopbackProxy(nullptr), nullptr);
    EXPECT_EQ(ABinderHost_newLoopbackProxy(proxy_.get()), nullptr) << "only local objects";
}

TEST_F(SocketConnection, CallerIsThisProcessAndIdentityIsRestoredAfter) {
    OwnedParcel reply;
    ASSERT_EQ(call(proxy_.get(), kWhoCalls, {}, {}, reply.out()), STATUS_OK);
    // The reads follow the order in which the handler writes: calling uid, then calling pid. A
    // third value, the serving process's own pid, stays unread.
    EXPECT_EQ(readInt(reply.get()), static_cast<int32_t>(getuid()));
    EXPECT_EQ(readInt(reply.get()), static_cast<int32_t>(getpid()));
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
}

TEST_F(SocketConnection, BindersComeHomeAsTheOriginalAndHandlesMapToOneBinder) {
    OwnedBinder mine(newTestBinder());
    // The service keeps what arrives in its shared state and kGiveHeld writes the same pointer
    // back, so `mine` crosses the connection once in each direction.
    ASSERT_EQ(call(proxy_.get(), kHold, {}, {mine.get()}), STATUS_OK);
    OwnedParcel held;
    ASSERT_EQ(call(proxy_.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder back(readBinder(held.get()));
    EXPECT_EQ(back.get(), mine.get()) << "a binder sent out and back is the object itself";
    EXPECT_FALSE(AIBinder_isRemote(back.get()));

    OwnedParcel first, second;
    ASSERT_EQ(call(proxy_.get(), kGiveOwn, {}, {}, first.out()), STATUS_OK);
    ASSERT_EQ(call(proxy_.get(), kGiveOwn, {}, {}, second.out()), STATUS_OK);
    // Each read hands over a strong reference of its own, even when both give the same pointer, so
    // each result needs its own owner.
    OwnedBinder own1(readBinder(first.get()));
    OwnedBinder own2(readBinder(second.get()));
    EXPECT_TRUE(AIBinder_isRemote(own1.get()));
    EXPECT_EQ(own1.get(), own2.get()) << "one handle, one remote binder";

    OwnedParcel isOwn;
    ASSERT_EQ(call(proxy_.get(), kIsOwn, {}, {own1.get()}, isOwn.out()), STATUS_OK);
    EXPECT_EQ(readInt(isOwn.get()), 1) << "the service's binder came home as its own object";

    // Null replaces the held binder and makes the handler drop its reference, which would
    // otherwise outlive this test.
    ASSERT_EQ(call(proxy_.get(), kHold, {}, {nullptr}), STATUS_OK);
}

TEST_F(SocketConnection, PeerReferencesGoWhenTheLastRemoteReferenceGoes) {
    // The peer's release of `mine` is work for this process's serving
    // threads, as on a device: without a pool it would wait.
    ABinderProcess_startThreadPool();
    OwnedBinder mine(newTestBinder());
    // Later counts are compared with this baseline, taken while only the test refers to the
    // binder.
    const int32_t alone = AIBinder_debugGetRefCount(mine.get());
    ASSERT_EQ(call(proxy_.get(), kHold, {}, {mine.get()}), STATUS_OK);
    EXPECT_GT(AIBinder_debugGetRefCount(mine.get()), alone) << "the peer's reference";
    ASSERT_EQ(call(proxy_.get(), kHold, {}, {nullptr}), STATUS_OK);
    // The count falls on another thread some time after the call has returned, so it is polled and
    // not checked at once.
    EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(mine.get()) == alone; }));

    // This count includes what the connection holds on the object besides the fixture's reference.
    // Once the proxy is gone only the fixture's is left, hence the exact 1 at the end.
    const int32_t served = AIBinder_debugGetRefCount(local_.get());
    proxy_.reset();
    EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(local_.get()) < served; }));
    EXPECT_EQ(AIBinder_debugGetRefCount(local_.get()), 1);
}

TEST_F(SocketConnection, BothEndsCloseOnceNeitherSideHoldsAnything) {
    // The fixture's own connection is already open and is part of this snapshot, so the difference
    // taken later contains only the sockets of the second connection.
    const std::set<std::string> before = openSockets();
    OwnedBinder proxy(ABinderHost_newLoopbackProxy(local_.get()));
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(AIBinder_associateClass(proxy.get(), testClass()));
    // Calls leave a serving thread waiting on the service's end for the
    // next one, and the client's end unwatched for a moment.
    for (int i = 0; i < 3; ++i) {
        OwnedParcel reply;
        ASSERT_EQ(call(proxy.get(), kEcho, {i}, {}, reply.out()), STATUS_OK);
    }
    std::vector<std::string> ends;
    for (const std::string& socket : openSockets()) {
        if (before.count(socket) == 0) ends.push_back(socket);
    }
    ASSERT_EQ(ends.size(), 2u) << "the connection's two ends";
    proxy.reset();
    EXPECT_TRUE(eventually([&] {
        // A new snapshot is taken on every poll, and both names must be missing from the same one.
        const std::set<std::string> now = openSockets();
        return now.count(ends[0]) == 0 && now.count(ends[1]) == 0;
    }));
}

TEST_F(SocketConnection, ACallServedFromASpareHoldsOnlyItsOwnBytesAndBinders) {
    // The serving side keeps the calls it ran, parcels and all, for the
    // next ones: whatever came before, a call and its reply hold only their
    // own bytes, and the binders of earlier calls are released.
    ABinderProcess_startThreadPool();
    // A request that has been prepared but not filled holds just the interface token. kRequestSize
    // is called without arguments below, so it must report exactly this size; one int32 left over
    // from an earlier call would make it 4 bytes larger.
    AParcel* prepared = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(proxy_.get(), &prepared), STATUS_OK);
    const int32_t tokenOnly = AParcel_getDataSize(prepared);
    // This parcel is never passed to AIBinder_transact, which would have taken it over, so it is
    // deleted here.
    AParcel_delete(prepared);
    OwnedBinder mine(newTestBinder());
    const int32_t alone = AIBinder_debugGetRefCount(mine.get());
    struct Before {
        const char* what;
        std::function<binder_status_t()> call;
    };
    const Before cases[] = {
            {"calls carrying a binder",
             [&] { return call(proxy_.get(), kIsOwn, {}, {mine.get()}); }},
            {"calls and replies of 12 KiB",
             [&] {
                 OwnedParcel reply;
                 // The first 12 KiB is the int32 argument, the size of the array kBigReply answers
                 // with; the second is the padding, which makes the request just as large.
                 return callWithPadding(proxy_.get(), kBigReply, 12 * 1024, 12 * 1024, reply.out());
             }},
            {"sensitive calls and replies of 6 KiB",
             [&] {
                 OwnedParcel reply;
                 return callWithPadding(proxy_.get(), kBigReply, 6 * 1024, 6 * 1024, reply.out(),
                                        FLAG_CLEAR_BUF);
             }},
            {"one-way calls of 3 KiB",
             [&] {
                 // A one-way call returns without waiting for its handler, so STATUS_OK here says
                 // nothing about whether the call has been served yet.
                 return callWithPadding(proxy_.get(), kEcho, 1, 3 * 1024, nullptr, FLAG_ONEWAY);
             }},
    };
    for (const Before& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(c.call(), STATUS_OK);
        OwnedParcel size;
        ASSERT_EQ(call(proxy_.get(), kRequestSize, {}, {}, size.out()), STATUS_OK);
        // kRequestSize answers one int32, which is 4 bytes.
        EXPECT_EQ(AParcel_getDataSize(size.get()), 4) << "the reply holds its own bytes only";
        EXPECT_EQ(readInt(size.get()), tokenOnly) << "the request holds its own bytes only";
    }
    EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(mine.get()) == alone; }))
            << "the binders of earlier calls are released";
}

TEST_F(SocketConnection, OversizedTransactionsFailAndTheConnectionStaysUsable) {
    // Just over the transport's 1 MiB: the token and the array's count add
    // their own bytes.
    std::vector<int8_t> big(1024 * 1024, 1);
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(proxy_.get(), &in), STATUS_OK);
    // Writing the array succeeds, as the size limit applies to the transaction and not to filling
    // the parcel.
    ASSERT_EQ(AParcel_writeByteArray(in, big.data(), static_cast<int32_t>(big.size())), STATUS_OK);
    AParcel* out = nullptr;
    // AIBinder_transact takes over the request even when it fails, so `in` needs no delete here.
    EXPECT_EQ(AIBinder_transact(proxy_.get(), kEcho, &in, &out, 0), STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(out, nullptr);

    OwnedParcel bigReply;
    // The request is tiny this time. The reply, an array of 2,097,152 bytes, is what exceeds the
    // limit, while the 524,288 bytes asked for next fit.
    EXPECT_EQ(call(proxy_.get(), kBigReply, {2 * 1024 * 1024}, {}, bigReply.out()),
              STATUS_FAILED_TRANSACTION);
    OwnedParcel fits;
    EXPECT_EQ(call(proxy_.get(), kBigReply, {512 * 1024}, {}, fits.out()), STATUS_OK);

    OwnedParcel reply;
    ASSERT_EQ(call(proxy_.get(), kEcho, {5}, {}, reply.out()), STATUS_OK);
    EXPECT_EQ(readInt(reply.get()), 5);
}

TEST_F(SocketConnection, BinderOfAnotherConnectionCannotTravel) {
    OwnedBinder otherLocal(newTestBinder());
    OwnedBinder otherProxy(ABinderHost_newLoopbackProxy(otherLocal.get()));
    ASSERT_TRUE(otherProxy);
    // `otherProxy` stands for an object reached through a different connection, so this one has no
    // handle for it.
    EXPECT_EQ(call(proxy_.get(), kHold, {}, {otherProxy.get()}), STATUS_INVALID_OPERATION);
    // Nothing half-sent: the connection goes on.
    OwnedParcel reply;
    ASSERT_EQ(call(proxy_.get(), kEcho, {9}, {}, reply.out()), STATUS_OK);
    EXPECT_EQ(readInt(reply.get()), 9);
}

TEST_F(SocketConnection, NestedCallsRunOnTheThreadWaitingForTheOuterCall) {
    OwnedBinder callback(newTestBinder());
    OwnedParcel reply;
    // With S the serving thread and T this one, depth 3 runs on S, 2 on T, 1 on S and 0 on T. Each
    // level puts its own id before those it received, so the reply reads 4, S, T, S, T.
    ASSERT_EQ(call(proxy_.get(), kPingPong, {3}, {callback.get()}, reply.out()), STATUS_OK);
    ASSERT_EQ(readInt(reply.get()), 4);
    const int32_t served = readInt(reply.get());
    EXPECT_EQ(readInt(reply.get()), threadId());
    EXPECT_EQ(readInt(reply.get()), served);
    EXPECT_EQ(readInt(reply.get()), threadId());
    EXPECT_NE(served, threadId());
}

TEST_F(SocketConnection, ManyThreadsCallAndPassBindersAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                OwnedParcel reply;
                // The value differs for every thread and round, since i stays below 1000: thread 3
                // in round 7 sends 3007. A reply delivered to the wrong thread therefore shows up
                // as a mismatch.
                if (call(proxy_.get(), kEcho, {t * 1000 + i}, {}, reply.out()) != STATUS_OK) {
                    ++failures;
                    continue;
                }
                int32_t value = 0;
                if (AParcel_readInt32(reply.get(), &value) != STATUS_OK || value != t * 1000 + i) {
                    ++failures;
                }
                // A new binder each round makes the connection take up and drop references while
                // other threads do the same. Only the call's status counts here, not the answer.
                OwnedBinder passed(newTestBinder());
                OwnedParcel own;
                if (call(proxy_.get(), kIsOwn, {}, {passed.get()}, own.out()) != STATUS_OK) {
                    ++failures;
                }
            }
        });
    }
    // The threads use `failures` and the fixture by reference, so they must end before the total
    // is read and the test returns.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace binder_host::testing
