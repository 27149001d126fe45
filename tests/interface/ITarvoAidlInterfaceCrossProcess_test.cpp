// A client and a service of this library in two processes: the service
// publishes its binder in a registry of the test's own, the client finds it,
// turns it into a proxy and calls every operation. The fork comes first,
// before either process has touched the runtime.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarvoTestDoubles.h"
#include "support/ForkedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace orbatune::test {
namespace {

using binder_host::testing::ForkedChild;
using binder_host::testing::ScopedEnv;
using binder_host::testing::TempDir;

// Exit codes of the service process.
enum ServiceExit : int {
    kServiceOk = 0,
    kPublishFailed = 10,
    kCallsNotArrived = 11,
    kWrongCalls = 12,
};

// The service process: publishes a recording service, serves until the
// parent closes `done`, then checks what it was called with.
[[noreturn]] void runService(const std::string& instance, int done) {
    auto service = SharedRefBase::make<RecordingService>();
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        status->code = 12;
        configs->values = {1, 2};
    };
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) {
        _exit(kPublishFailed);
    }
    ABinderProcess_startThreadPool();
    char byte = 0;
    while (read(done, &byte, 1) > 0) {
    }
    // The one-way call may still be on its way when the parent is done.
    if (!service->waitForCalls(2)) _exit(kCallsNotArrived);
    std::vector<Call> calls = service->calls();
    const Call getConfig{"tarvoGetConfig", 0, "", {7}, {}};
    const Call event{"tarvoEvent", 9, "from the parent", {-1}, {}};
    const bool expected = calls.size() == 2 && ((calls[0] == getConfig && calls[1] == event) ||
                                                (calls[0] == event && calls[1] == getConfig));
    _exit(expected ? kServiceOk : kWrongCalls);
}

TEST(InterfaceCrossProcess, ClientCallsAServiceInAnotherProcess) {
    // A registry of this test's own, so that nothing else can interfere.
    const TempDir registry("orbatune-interface");
    ASSERT_FALSE(registry.path().empty());
    const ScopedEnv registryEnv("BINDER_HOST_REGISTRY", registry.path().c_str());
    const std::string instance = std::string(ITarvoAidlInterface::descriptor) + "/default";

    // The service serves until the parent closes `done`; on a path out of
    // the test that does not wait for it, it is killed.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    ForkedChild service([&]() -> int {
        close(done[1]);
        runService(instance, done[0]);
    });
    close(done[0]);
    ASSERT_TRUE(service.started());

    SpAIBinder binder;
    for (int tries = 0; tries < 300 && binder.get() == nullptr; ++tries) {
        binder = SpAIBinder(AServiceManager_checkService(instance.c_str()));
        if (binder.get() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(binder.get(), nullptr);

    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(binder);
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(dynamic_cast<BpTarvoAidlInterface*>(proxy.get()), nullptr);
    EXPECT_TRUE(proxy->isRemote());

    StatusAidl status;
    ConfigsAidl configs;
    EXPECT_TRUE(proxy->tarvoGetConfig({7}, &status, &configs).isOk());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(proxy->tarvoEvent(9, "from the parent", {-1}).isOk());
    expectVersionOneAndTheHash(*proxy);

    close(done[1]);
    // The bound only guards against a hang.
    EXPECT_EQ(service.wait(std::chrono::seconds(60)), kServiceOk);
}

}  // namespace
}  // namespace orbatune::test
