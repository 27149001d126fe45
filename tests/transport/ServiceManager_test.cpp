// Publishing and looking up services through the C API, with names chosen
// to break out of the registry directory.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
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

// Gives the bare names of the direct children of the directory, without recursing.
// directory_iterator leaves out "." and "..", so an empty directory gives an empty set, and it
// throws if the path cannot be opened.
std::set<std::string> entriesOf(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class ServiceManager : public ::testing::Test {
  protected:
    // The registry is a subdirectory of the temporary directory rather than that directory itself,
    // so a name that climbs one level up leaves an entry beside it where a test can see it. A
    // failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(::mkdir(registryPath_.c_str(), 0700), 0); }

    // Members are built in declaration order: registryPath_ reads temp_ and env_ reads
    // registryPath_, so these three cannot be reordered.
    TempDir temp_;
    const std::string registryPath_ = temp_.path() + "/registry";
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registryPath_.c_str()};
};

TEST_F(ServiceManager, NamesThatReachForOtherPlacesStayInTheRegistry) {
    const char* names[] = {"../escape", "a/../../escape", "/etc/passwd", "..", "with/slash"};
    // Holds the children until the test ends, so all five services are still running during the
    // lookups and directory checks below.
    std::vector<std::unique_ptr<TestBinaryChild>> services;
    for (const char* name : names) {
        services.push_back(std::make_unique<TestBinaryChild>(
                "service", std::vector<std::string>{name, "1", "local"}));
    }
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The children publish at their own pace, so this uses getService, which waits for a name,
        // rather than checkService, which answers at once.
        OwnedBinder found(AServiceManager_getService(name));
        ASSERT_TRUE(found);
        EXPECT_TRUE(AIBinder_isRemote(found.get()));
        EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
    }
    // Joined to the registry path as plain text, "../escape" would land at temp_/escape and show
    // up here as a second entry.
    EXPECT_EQ(entriesOf(temp_.path()), std::set<std::string>{"registry"});
    // A socket and its lock per service, nothing else.
    EXPECT_EQ(entriesOf(registryPath_).size(), 2 * std::size(names));
}

TEST_F(ServiceManager, UnusableArgumentsAreRefused) {
    OwnedBinder local(newTestBinder());
    EXPECT_EQ(AServiceManager_addService(nullptr, "name"), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AServiceManager_addService(local.get(), nullptr), EX_ILLEGAL_ARGUMENT);
    // A C string ends at its first NUL, so "" is the name with a NUL first.
    EXPECT_EQ(AServiceManager_addService(local.get(), ""), EX_ILLEGAL_ARGUMENT);
    // A proxy to an object of this same process gives a remote binder without starting a child,
    // enough to show that only local objects can be published.
    OwnedBinder proxy(ABinderHost_newLoopbackProxy(local.get()));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(AServiceManager_addService(proxy.get(), "remote"), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AServiceManager_checkService(nullptr), nullptr);
    EXPECT_EQ(AServiceManager_checkService(""), nullptr);
    EXPECT_EQ(AServiceManager_checkService("absent"), nullptr);
}

TEST_F(ServiceManager, ThisProcessFindsItsOwnServiceAsTheObject) {
    OwnedBinder local(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(local.get(), "own/default"), EX_NONE);
    OwnedBinder found(AServiceManager_checkService("own/default"));
    // Pointer equality shows that the lookup gave back the local object itself, not a proxy to it.
    EXPECT_EQ(found.get(), local.get());
}

TEST_F(ServiceManager, ALiveServiceKeepsItsNameAndADeadOneGivesItUp) {
    TestBinaryChild first("service", {"contested", "1", "local"});
    OwnedBinder firstBinder(AServiceManager_getService("contested"));
    ASSERT_TRUE(firstBinder);

    OwnedBinder mine(newTestBinder());
    EXPECT_EQ(AServiceManager_addService(mine.get(), "contested"), EX_ILLEGAL_STATE);
    OwnedParcel who;
    ASSERT_TRUE(AIBinder_associateClass(firstBinder.get(), testClass()));
    ASSERT_EQ(call(firstBinder.get(), kWhoCalls, {}, {}, who.out()), STATUS_OK);
    // Reads advance through the reply, so the two leading integers must be consumed to reach the
    // third, which is compared with the child's pid.
    readInt(who.get());
    readInt(who.get());
    EXPECT_EQ(readInt(who.get()), first.pid()) << "the first service still answers";

    first.kill(SIGKILL);
    // kill only sends the signal; waiting makes sure the process is gone before its name is looked
    // up and taken over.
    first.wait();
    // Its socket is still there, stale.
    EXPECT_EQ(AServiceManager_checkService("contested"), nullptr);
    ASSERT_EQ(AServiceManager_addService(mine.get(), "contested"), EX_NONE);
    OwnedBinder found(AServiceManager_checkService("contested"));
    EXPECT_EQ(found.get(), mine.get());
}

// The iterator's own descriptor on /proc/self/fd is counted too. It adds the same to each call, so
// two counts can still be compared.
size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(ServiceManager, LookupsOfOneServiceShareItsBinderAndConnection) {
    TestBinaryChild service("service", {"shared/default", "2", "local"});
    OwnedBinder first(AServiceManager_getService("shared/default"));
    ASSERT_TRUE(first);
    // Counted after the first lookup, so the connection it opened is already part of the baseline.
    const size_t descriptors = openDescriptors();
    std::vector<OwnedBinder> more;
    for (int i = 0; i < 100; ++i) {
        more.emplace_back(AServiceManager_checkService("shared/default"));
        ASSERT_EQ(more.back().get(), first.get());
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "no connection per lookup";

    // A new lookup after the service started again reaches the new one, not
    // the dead binder still held here. As on a device, the death is learned
    // by a thread of the pool.
    ABinderProcess_startThreadPool();
    service.kill(SIGKILL);
    service.wait();
    TestBinaryChild again("service", {"shared/default", "2", "local"});
    OwnedBinder renewed;
    ASSERT_TRUE(eventually(
            [&] {
                renewed.reset(AServiceManager_checkService("shared/default"));
                // first still holds the dead binder, so its address cannot be reused and a
                // different pointer really means a new object. Until then a lookup may give null
                // or the old binder, and both are retried.
                return renewed && renewed.get() != first.get();
            },
            std::chrono::seconds(20)));
    EXPECT_EQ(AIBinder_ping(renewed.get()), STATUS_OK);
    EXPECT_FALSE(AIBinder_isAlive(first.get()));
}

TEST_F(ServiceManager, ThreadsCallingTheSharedBinderAreServedAtOnce) {
    TestBinaryChild service("service", {"busy/default", "8", "local"});
    OwnedBinder first(AServiceManager_getService("busy/default"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(AIBinder_associateClass(first.get(), testClass()));
    constexpr int kCallers = 6;
    std::vector<std::thread> callers;
    std::atomic<int> unblocked{0};
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            OwnedBinder mine(AServiceManager_checkService("busy/default"));
            // A caller that got another binder leaves without blocking, so the count never reaches
            // kCallers and the checks below fail.
            if (mine.get() != first.get()) return;
            if (call(mine.get(), kBlock) == STATUS_OK) ++unblocked;
        });
    }
    // Every caller waits in the service at once, and one more call still
    // gets through.
    const bool allBlocked = eventually([&] {
        // A fresh parcel for each attempt, so that readInt starts at the beginning of that reply.
        // With six calls blocked, this query is the seventh being served at the same time.
        OwnedParcel blocked;
        return call(first.get(), kBlockedNow, {}, {}, blocked.out()) == STATUS_OK &&
               readInt(blocked.get()) == kCallers;
    });
    // Expected rather than asserted: an early return would destroy joinable threads, which
    // terminates the process, and would skip the unblocking call that the joins depend on.
    EXPECT_TRUE(allBlocked);
    EXPECT_EQ(call(first.get(), kUnblock), STATUS_OK);
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(unblocked.load(), kCallers);
}

TEST_F(ServiceManager, ALookupAndTheSameObjectFromAParcelAreOneBinder) {
    TestBinaryChild service("service", {"parcel/default", "2", "local"});
    OwnedBinder found(AServiceManager_getService("parcel/default"));
    ASSERT_TRUE(found);
    ASSERT_TRUE(AIBinder_associateClass(found.get(), testClass()));
    // The service keeps its own binder, as this process sent it, and gives
    // it back.
    ASSERT_EQ(call(found.get(), kHold, {}, {found.get()}), STATUS_OK);
    OwnedParcel held;
    ASSERT_EQ(call(found.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder back(readBinder(held.get()));
    // Coming out of a parcel, the object must resolve to the proxy already held here, not to a
    // second one for the same remote object.
    EXPECT_EQ(back.get(), found.get());
    OwnedBinder again(AServiceManager_checkService("parcel/default"));
    EXPECT_EQ(again.get(), found.get());
}

}  // namespace
}  // namespace binder_host::testing
