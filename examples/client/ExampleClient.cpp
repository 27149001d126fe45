// A client of ITarvoAidlInterface: looks the service up, sends an event,
// asks for configs. Usage: orbatune-example-client [INSTANCE] [KEY...]
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

int main(int argc, char** argv) {
    const std::string instance = argc > 1 ? argv[1] : "default";
    std::vector<int32_t> keys;
    for (int i = 2; i < argc; ++i)
        keys.push_back(static_cast<int32_t>(std::atoi(argv[i])));

    const std::string name = std::string(ITarvoAidlInterface::descriptor) + "/" + instance;
    const ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    const std::shared_ptr<ITarvoAidlInterface> service = ITarvoAidlInterface::fromBinder(binder);
    if (!service) {
        std::fprintf(stderr, "no service %s\n", name.c_str());
        return 1;
    }

    int32_t version = 0;
    if (service->getInterfaceVersion(&version).isOk()) std::printf("version %d\n", version);

    // One-way: returns once sent; the status only says whether it was sent.
    const ndk::ScopedAStatus sent = service->tarvoEvent(1, "hello from the example", {});
    if (!sent.isOk()) std::fprintf(stderr, "tarvoEvent: %s\n", sent.getDescription().c_str());

    StatusAidl status;
    ConfigsAidl configs;
    const ndk::ScopedAStatus result = service->tarvoGetConfig(keys, &status, &configs);
    if (!result.isOk()) {
        // An exception, a service-specific error or a transport failure.
        std::fprintf(stderr, "tarvoGetConfig: %s\n", result.getDescription().c_str());
        return 1;
    }
    std::printf("found %d:", status.code);
    for (int32_t value : configs.values)
        std::printf(" %d", value);
    std::printf("\n");
    return 0;
}
