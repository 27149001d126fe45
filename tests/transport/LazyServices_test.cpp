// Lazy services in processes of their own: the active-services callback
// follows the clients of other processes, unregistering works only without
// them, and a lazy service without a callback ends when nobody needs it.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

constexpr char kLazy[] = "binder.host.test.ITransportTest/lazy";

struct LazyState {
    std::string instance;
    std::string eventsPath;
};

void appendLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Notes each report, with what unregistering does at that moment: while
// clients hold the service it must fail; without them it must work, the
// service must then be gone, and it comes back for the next client.
bool onActiveServices(bool hasClients, void* context) {
    const auto& state = *static_cast<const LazyState*>(context);
    if (hasClients) {
        appendLine(state.eventsPath,
                   "clients unregister=" + std::to_string(AServiceManager_tryUnregister()));
        return true;
    }
    const bool unregistered = AServiceManager_tryUnregister();
    AIBinder* found = AServiceManager_checkService(state.instance.c_str());
    const bool gone = found == nullptr;
    AIBinder_decStrong(found);
    AServiceManager_reRegister();
    found = AServiceManager_checkService(state.instance.c_str());
    const bool back = found != nullptr;
    AIBinder_decStrong(found);
    appendLine(state.eventsPath, "none unregister=" + std::to_string(unregistered) + " gone=" +
                                         std::to_string(gone) + " back=" + std::to_string(back));
    return true;
}

// args: instance, events file.
int lazyServiceMain(const std::vector<std::string>& args) {
    if (args.size() != 2) return 99;
    static LazyState state{args[0], args[1]};
    AServiceManager_setActiveServicesCallback(onActiveServices, &state);
    AIBinder* binder = newTestBinder();
    if (AServiceManager_registerLazyService(binder, args[0].c_str()) != STATUS_OK) return 2;
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
const ChildMainRegistration kLazyService("lazy-service", lazyServiceMain);

// args: instance. Lazy, without a callback: the device's default.
int lazyExitMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 99;
    AIBinder* binder = newTestBinder();
    if (AServiceManager_registerLazyService(binder, args[0].c_str()) != STATUS_OK) return 2;
    ABinderProcess_joinThreadPool();
    return 3;
}
const ChildMainRegistration kLazyExit("lazy-exit", lazyExitMain);

// args: instance. A client that holds the service while a call of its
// blocks there, until the call is unblocked.
int blockingClientMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 99;
    AIBinder* service = AServiceManager_getService(args[0].c_str());
    if (service == nullptr || !AIBinder_associateClass(service, testClass())) return 2;
    const binder_status_t blocked = call(service, kBlock);
    AIBinder_decStrong(service);
    return blocked == STATUS_OK ? 0 : 3;
}
const ChildMainRegistration kBlockingClient("blocking-client", blockingClientMain);

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LazyServices : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(registry_.path().empty()); }

    OwnedBinder lookUp() {
        OwnedBinder binder(AServiceManager_getService(kLazy));
        EXPECT_TRUE(binder);
        if (binder) {
            EXPECT_TRUE(AIBinder_associateClass(binder.get(), testClass()));
        }
        return binder;
    }

    // Waits for the events file to hold `expected`, and prints what it holds
    // when it does not.
    void expectEvents(const std::vector<std::string>& expected) {
        const bool arrived =
                eventually([&] { return linesOf(events_) == expected; }, std::chrono::seconds(30));
        EXPECT_TRUE(arrived) << ::testing::PrintToString(linesOf(events_));
    }

    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    TempDir scratch_;
    const std::string events_ = scratch_.path() + "/events";
};

TEST_F(LazyServices, TheCallbackFollowsTheLastClientAndUnregisteringNeedsNone) {
    TestBinaryChild service("lazy-service", {kLazy, events_});
    const std::string clients = "clients unregister=0";
    const std::string none = "none unregister=1 gone=1 back=1";

    OwnedBinder mine = lookUp();
    ASSERT_TRUE(mine);
    expectEvents({clients});

    // Another process holds it too; this one lets go and comes back, and
    // the service never lacks a client meanwhile.
    TestBinaryChild other("blocking-client", {kLazy});
    ASSERT_TRUE(eventually([&] {
        OwnedParcel blocked;
        return call(mine.get(), kBlockedNow, {}, {}, blocked.out()) == STATUS_OK &&
               readInt(blocked.get()) == 1;
    }));
    mine.reset();
    mine = lookUp();
    ASSERT_TRUE(mine);
    ASSERT_EQ(call(mine.get(), kUnblock), STATUS_OK);
    EXPECT_EQ(other.wait(), 0);

    // The last client lets go.
    mine.reset();
    expectEvents({clients, none});

    // One comes back to the service published again.
    mine = lookUp();
    ASSERT_TRUE(mine);
    EXPECT_EQ(AIBinder_ping(mine.get()), STATUS_OK);
    expectEvents({clients, none, clients});
}

TEST_F(LazyServices, WithoutACallbackTheProcessEndsWhenItsLastClientLetsGo) {
    TestBinaryChild service("lazy-exit", {kLazy});
    OwnedBinder mine = lookUp();
    ASSERT_TRUE(mine);
    EXPECT_EQ(AIBinder_ping(mine.get()), STATUS_OK);
    mine.reset();
    EXPECT_EQ(service.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace binder_host::testing
