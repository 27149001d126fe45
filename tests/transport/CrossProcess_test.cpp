// The transport between real processes: this test and children that are
// this binary run again (support/ChildProcess.h). The cases every transport
// must pass are in TransportCases_test.cpp; these need real processes. They
// run on the kernel transport too (BINDER_HOST_TRANSPORT=kernel, with a
// binder_host_servicemanager serving the device), where one service manager
// serves every test: each test then takes a name of its own.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"
#include "TransportUnderTest.h"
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
                "service", std::vector<std::string>{instance_, std::to_string(threads),
                                                    vintf ? "vintf" : "local"});
        EXPECT_TRUE(service_->started());
        OwnedBinder binder(AServiceManager_getService(instance_.c_str()));
        EXPECT_TRUE(binder) << "the service did not appear";
        if (binder) {
            EXPECT_TRUE(AIBinder_associateClass(binder.get(), testClass()));
        }
        return binder;
    }

    const std::string instance_ = instanceOfThisTest(kInstance);
    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    std::unique_ptr<TestBinaryChild> service_;
};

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
    ASSERT_EQ(AServiceManager_addService(local.get(), instance_.c_str()), EX_NONE);
    ABinderProcess_startThreadPool();
    TestBinaryChild client("caller-with-busy-pool", {instance_});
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
    std::thread([answer, instance = instance_] {
        answer->set_value(AServiceManager_waitForService(instance.c_str()));
    }).detach();
    EXPECT_EQ(AServiceManager_checkService(instance_.c_str()), nullptr);
    TestBinaryChild service("service", {instance_, "1", "local"});
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    OwnedBinder found(waiting.get());
    ASSERT_TRUE(found);
    EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
}

}  // namespace
}  // namespace binder_host::testing
