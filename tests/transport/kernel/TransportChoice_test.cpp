// What a process gets from a transport setting it cannot have: the runtime's
// calls fail and say why, naming the setting or the node; the process goes
// on. Each case runs in a child, since the choice is made once per process.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/ForkedChild.h"

namespace {

// Exit codes of the child, one per check that failed.
enum Outcome { kOk = 0, kPublished = 10, kFound, kRegistryUsable, kReasonMissing };

void* create(void* args) {
    return args;
}
void destroy(void*) {}
binder_status_t transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

int useRuntime(const char* transport, const char* device, const char* reasonNames) {
    ::setenv("BINDER_HOST_TRANSPORT", transport, 1);
    if (device != nullptr) ::setenv("BINDER_HOST_DEVICE", device, 1);
    char message[512] = {};
    if (ABinderHost_checkRegistry(message, sizeof message) != STATUS_PERMISSION_DENIED) {
        return kRegistryUsable;
    }
    if (std::string(message).find(reasonNames) == std::string::npos) return kReasonMissing;
    AIBinder_Class* clazz = AIBinder_Class_define("test.IChoice", create, destroy, transact);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    if (AServiceManager_addService(binder, "test.choice") == EX_NONE) return kPublished;
    if (AServiceManager_checkService("test.choice") != nullptr) return kFound;
    AIBinder_decStrong(binder);
    return kOk;
}

TEST(TransportChoice, AnUnusableSettingFailsTheCallsAndNamesItsCause) {
    struct Case {
        const char* transport;
        const char* device;
        const char* reasonNames;
    };
    const Case cases[] = {
            {"kernel", "/nonexistent/binder-device", "/nonexistent/binder-device"},
            {"kernel", "/dev/null", "/dev/null"},
            {"kernel", "", "BINDER_HOST_DEVICE"},
            {"sockets", nullptr, "BINDER_HOST_TRANSPORT=sockets"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.transport) + " " + (test.device ? test.device : ""));
        binder_host::testing::ForkedChild child(
                [&] { return useRuntime(test.transport, test.device, test.reasonNames); });
        EXPECT_EQ(child.wait(), kOk);
    }
}

}  // namespace
