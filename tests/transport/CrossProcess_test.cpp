// The transport between real processes: this test and children that are
// this binary run again (support/ChildProcess.h).
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

constexpr char kInstance[] = "binder.host.test.ITransportTest/default";

// args: instance, thread count, "vintf" or "local".
int serviceMain(const std::vector<std::string>& args) {
    if (args.size() != 3) return 99;
    return runService(args[0], static_cast<uint32_t>(std::stoul(args[1])), args[2] == "vintf");
}
const ChildMainRegistration kService("service", serviceMain);

// args: instance. Takes the service, gives it a binder of its own to hold,
// and exits without releasing anything.
int holdAndExitMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 99;
    AIBinder* service = AServiceManager_getService(args[0].c_str());
    if (service == nullptr) return 2;
    if (!AIBinder_associateClass(service, testClass())) return 3;
    AIBinder* mine = newTestBinder();
    if (call(service, kHold, {}, {mine}) != STATUS_OK) return 4;
    return 0;
}
const ChildMainRegistration kHoldAndExit("hold-and-exit", holdAndExitMain);

// args: instance. A pool of one thread (the one startThreadPool starts, none
// on demand), which the service keeps busy with a one-way call it makes
// back; a call of this process's main thread must still get its answer,
// read by the waiting thread itself.
int callerWithBusyPoolMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 99;
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    ABinderProcess_startThreadPool();
    AIBinder* service = AServiceManager_getService(args[0].c_str());
    if (service == nullptr) return 2;
    if (!AIBinder_associateClass(service, testClass())) return 3;
    AIBinder* mine = newTestBinder();
    if (call(service, kHold, {}, {mine}) != STATUS_OK) return 4;
    const bool busy = eventually([&] {
        AParcel* blocked = nullptr;
        const bool one =
                call(mine, kBlockedNow, {}, {}, &blocked) == STATUS_OK && readInt(blocked) == 1;
        AParcel_delete(blocked);
        return one;
    });
    if (!busy) return 5;
    AParcel* echo = nullptr;
    const binder_status_t status = call(service, kEcho, {7}, {}, &echo);
    const int exitCode = status != STATUS_OK ? 6 : readInt(echo) != 7 ? 7 : 0;
    AParcel_delete(echo);
    call(mine, kUnblock);
    return exitCode;
}
const ChildMainRegistration kCallerWithBusyPool("caller-with-busy-pool", callerWithBusyPoolMain);

class CrossProcess : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(registry_.path().empty()); }

    // Starts a service child and takes its binder.
    OwnedBinder startService(uint32_t threads = 4, bool vintf = true) {
        service_ = std::make_unique<TestBinaryChild>(
                "service", std::vector<std::string>{kInstance, std::to_string(threads),
                                                    vintf ? "vintf" : "local"});
        EXPECT_TRUE(service_->started());
        OwnedBinder binder(AServiceManager_getService(kInstance));
        EXPECT_TRUE(binder) << "the service did not appear";
        if (binder) {
            EXPECT_TRUE(AIBinder_associateClass(binder.get(), testClass()));
        }
        return binder;
    }

    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    std::unique_ptr<TestBinaryChild> service_;
};

TEST_F(CrossProcess, CallsReachAServiceInAnotherProcessWithTheCallersIdentity) {
    OwnedBinder service = startService();
    ASSERT_TRUE(service);
    EXPECT_TRUE(AIBinder_isRemote(service.get()));
    EXPECT_EQ(AIBinder_getUserData(service.get()), nullptr);
    EXPECT_EQ(AIBinder_ping(service.get()), STATUS_OK);

    OwnedParcel echo;
    ASSERT_EQ(call(service.get(), kEcho, {-77}, {}, echo.out()), STATUS_OK);
    EXPECT_EQ(readInt(echo.get()), -77);

    OwnedParcel who;
    ASSERT_EQ(call(service.get(), kWhoCalls, {}, {}, who.out()), STATUS_OK);
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(getuid()));
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(getpid()))
            << "the caller, as the kernel says";
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(service_->pid()));
    EXPECT_EQ(AIBinder_getCallingPid(), getpid()) << "outside a call: this process";
}

TEST_F(CrossProcess, ServiceKilledMidCallGivesDeadObjectAndOneDeathNotice) {
    OwnedBinder service = startService();
    ASSERT_TRUE(service);
    OwnedParcel ownReply;
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, ownReply.out()), STATUS_OK);
    OwnedBinder other(readBinder(ownReply.get()));
    // Death recipients run on serving threads: as on a device, a client
    // that wants them has a pool.
    ABinderProcess_startThreadPool();

    static std::atomic<int> deaths[2];
    deaths[0] = 0;
    deaths[1] = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(
            [](void* cookie) { ++deaths[reinterpret_cast<intptr_t>(cookie)]; });
    ASSERT_EQ(AIBinder_linkToDeath(service.get(), recipient, reinterpret_cast<void*>(0)),
              STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(other.get(), recipient, reinterpret_cast<void*>(1)), STATUS_OK);

    // The service's process kills itself while this call waits for it.
    auto dying = std::async(std::launch::async, [&] { return call(service.get(), kDie); });
    ASSERT_EQ(dying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(dying.get(), STATUS_DEAD_OBJECT);
    int signal = 0;
    EXPECT_EQ(service_->wait(std::chrono::seconds(20), &signal), -1);
    EXPECT_EQ(signal, SIGKILL);

    EXPECT_TRUE(eventually([] { return deaths[0] == 1 && deaths[1] == 1; }));
    EXPECT_FALSE(AIBinder_isAlive(service.get()));
    EXPECT_FALSE(AIBinder_isAlive(other.get()));
    EXPECT_EQ(call(service.get(), kEcho, {1}), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(other.get()), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(service.get(), recipient, nullptr), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ(deaths[0], 1);
    EXPECT_EQ(deaths[1], 1);
}

TEST_F(CrossProcess, ClientThatExitsHoldingTheBinderLeavesNoReferenceBehind) {
    OwnedBinder local(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(local.get(), kInstance), EX_NONE);
    // This process is the service: its pool serves the client.
    ABinderProcess_startThreadPool();
    const int32_t published = AIBinder_debugGetRefCount(local.get());

    TestBinaryChild client("hold-and-exit", {kInstance});
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.wait(), 0);

    // What the client gave to hold is now dead, and the client's reference
    // to this service is gone.
    OwnedParcel held;
    ASSERT_EQ(call(local.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder fromClient(readBinder(held.get()));
    ASSERT_TRUE(fromClient);
    EXPECT_TRUE(AIBinder_isRemote(fromClient.get()));
    EXPECT_TRUE(eventually([&] { return !AIBinder_isAlive(fromClient.get()); }));
    EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(local.get()) == published; }));
    ASSERT_EQ(call(local.get(), kHold, {}, {nullptr}), STATUS_OK);
}

TEST_F(CrossProcess, OneWayCallsArriveInOrderOneAtATimeOnAPool) {
    OwnedBinder service = startService(/*threads=*/4);
    ASSERT_TRUE(service);
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(call(service.get(), kRecord, {i}, {}, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    OwnedParcel records;
    ASSERT_EQ(call(service.get(), kRecords, {kCalls}, {}, records.out()), STATUS_OK);
    ASSERT_EQ(readInt(records.get()), kCalls);
    std::vector<int32_t> order;
    for (int i = 0; i < kCalls; ++i)
        order.push_back(readInt(records.get()));
    std::vector<int32_t> expected;
    for (int i = 0; i < kCalls; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(readInt(records.get()), 1) << "one-way calls to one binder overlapped";
}

TEST_F(CrossProcess, OneWayCallReturnsWhileItsHandlerStillRuns) {
    OwnedBinder service = startService(/*threads=*/4);
    ASSERT_TRUE(service);
    auto sending = std::async(std::launch::async, [&] {
        return call(service.get(), kBlock, {}, {}, nullptr, FLAG_ONEWAY);
    });
    const bool returned = sending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a one-way call waited for its handler";
    EXPECT_TRUE(eventually([&] {
        OwnedParcel blocked;
        return call(service.get(), kBlockedNow, {}, {}, blocked.out()) == STATUS_OK &&
               readInt(blocked.get()) == 1;
    }));
    ASSERT_EQ(call(service.get(), kUnblock), STATUS_OK);
    if (returned) {
        EXPECT_EQ(sending.get(), STATUS_OK);
    }
}

TEST_F(CrossProcess, NestedCallsTravelBackToTheWaitingThreads) {
    OwnedBinder service = startService();
    ASSERT_TRUE(service);
    OwnedBinder callback(newTestBinder());
    OwnedParcel reply;
    ASSERT_EQ(call(service.get(), kPingPong, {4}, {callback.get()}, reply.out()), STATUS_OK);
    ASSERT_EQ(readInt(reply.get()), 5);
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(readInt(reply.get()));
    // Service, this thread, service, this thread, service: one thread on
    // each side serves the whole chain.
    EXPECT_EQ(ids[1], threadId());
    EXPECT_EQ(ids[3], threadId());
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(ids[0], ids[4]);
}

TEST_F(CrossProcess, BindersTravelBothWays) {
    OwnedBinder service = startService();
    ASSERT_TRUE(service);
    OwnedBinder mine(newTestBinder());
    ASSERT_EQ(call(service.get(), kHold, {}, {mine.get()}), STATUS_OK);
    OwnedParcel held;
    ASSERT_EQ(call(service.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder back(readBinder(held.get()));
    EXPECT_EQ(back.get(), mine.get());

    OwnedParcel first, second;
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, first.out()), STATUS_OK);
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, second.out()), STATUS_OK);
    OwnedBinder own1(readBinder(first.get()));
    OwnedBinder own2(readBinder(second.get()));
    ASSERT_TRUE(own1);
    EXPECT_TRUE(AIBinder_isRemote(own1.get()));
    EXPECT_EQ(own1.get(), own2.get());
    ASSERT_TRUE(AIBinder_associateClass(own1.get(), testClass()));
    OwnedParcel isOwn;
    ASSERT_EQ(call(service.get(), kIsOwn, {}, {own1.get()}, isOwn.out()), STATUS_OK);
    EXPECT_EQ(readInt(isOwn.get()), 1);

    // The service passes this process's binder on to its own object: both
    // are objects the connection knows.
    OwnedParcel sent;
    ASSERT_EQ(call(service.get(), kSendOn, {}, {own1.get(), mine.get()}, sent.out()), STATUS_OK);
    EXPECT_EQ(readInt(sent.get()), STATUS_OK);
}

TEST_F(CrossProcess, PoolWithAllButOneThreadBlockedStillServes) {
    constexpr uint32_t kThreads = 3;
    OwnedBinder service = startService(kThreads);
    ASSERT_TRUE(service);
    std::vector<std::future<binder_status_t>> blocked;
    for (uint32_t i = 0; i + 1 < kThreads; ++i) {
        blocked.push_back(
                std::async(std::launch::async, [&] { return call(service.get(), kBlock); }));
    }
    // Each of these answers is itself served by the one free thread.
    EXPECT_TRUE(eventually([&] {
        OwnedParcel reply;
        return call(service.get(), kBlockedNow, {}, {}, reply.out()) == STATUS_OK &&
               readInt(reply.get()) == static_cast<int32_t>(kThreads - 1);
    }));
    OwnedParcel echo;
    EXPECT_EQ(call(service.get(), kEcho, {3}, {}, echo.out()), STATUS_OK);
    ASSERT_EQ(call(service.get(), kUnblock), STATUS_OK);
    for (auto& b : blocked) {
        ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(b.get(), STATUS_OK);
    }
}

TEST_F(CrossProcess, ACallerGetsItsAnswerWhileEveryServingThreadOfItsOwnIsBusy) {
    OwnedBinder local(newTestBinder());
    ASSERT_EQ(call(local.get(), kHold, {}, {nullptr}), STATUS_OK);
    ASSERT_EQ(AServiceManager_addService(local.get(), kInstance), EX_NONE);
    ABinderProcess_startThreadPool();
    TestBinaryChild client("caller-with-busy-pool", {kInstance});
    ASSERT_TRUE(client.started());
    OwnedBinder fromClient;
    ASSERT_TRUE(eventually([&] {
        OwnedParcel held;
        if (call(local.get(), kGiveHeld, {}, {}, held.out()) != STATUS_OK) return false;
        fromClient = OwnedBinder(readBinder(held.get()));
        return static_cast<bool>(fromClient);
    }));
    ASSERT_TRUE(AIBinder_associateClass(fromClient.get(), testClass()));
    // Takes the client's only serving thread until the client releases it.
    ASSERT_EQ(call(fromClient.get(), kBlock, {}, {}, nullptr, FLAG_ONEWAY), STATUS_OK);
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(CrossProcess, WaitForServiceReturnsOnceItAppears) {
    // waitForService has no bound of its own: the waiter is detached so that
    // a service that never comes fails the test instead of hanging it.
    auto answer = std::make_shared<std::promise<AIBinder*>>();
    std::future<AIBinder*> waiting = answer->get_future();
    std::thread([answer] {
        answer->set_value(AServiceManager_waitForService(kInstance));
    }).detach();
    EXPECT_EQ(AServiceManager_checkService(kInstance), nullptr);
    TestBinaryChild service("service", {kInstance, "1", "local"});
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    OwnedBinder found(waiting.get());
    ASSERT_TRUE(found);
    EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
}

}  // namespace
}  // namespace binder_host::testing
