// Serves ExampleService as vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/example.
// Run it, then call it: orbatune-example-client 1, or
// orbatune --instance example get-config 1
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ExampleService.h"

int main() {
    ABinderProcess_setThreadPoolMaxThreadCount(0);  // only the main thread serves
    const std::shared_ptr<ExampleService> service = ndk::SharedRefBase::make<ExampleService>();
    const std::string name = std::string(ExampleService::descriptor) + "/example";
    if (AServiceManager_addService(service->asBinder().get(), name.c_str()) != EX_NONE) {
        std::fprintf(stderr, "cannot register %s\n", name.c_str());
        return 1;
    }
    ABinderProcess_joinThreadPool();
    return 1;  // joinThreadPool does not return
}
