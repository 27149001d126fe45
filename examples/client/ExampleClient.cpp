// A client of ITarvoAidlInterface: looks the service up, sends an event, asks
// for configs. Usage: orbatune-example-client [-i INSTANCE] [KEY...]; the
// instance is "example" (the example service's) unless -i names another,
// e.g. -i default for orbatune-service.
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// A key is a whole decimal int32: "12x", " 12", "" and "99999999999" are
// refused rather than read as something else.
static bool parseKey(const char* text, int32_t* key) {
    if (*text == '\0' || *text == ' ' || *text == '\t') return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    *key = static_cast<int32_t>(value);
    return true;
}

int main(int argc, char** argv) {
    std::string instance = "example";
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "-i") {
        instance = argv[2];
        first = 3;
    }
    std::vector<int32_t> keys;
    for (int i = first; i < argc; ++i) {
        int32_t key = 0;
        if (!parseKey(argv[i], &key)) {
            std::fprintf(stderr, "not a 32-bit key: '%s'\nusage: %s [-i INSTANCE] [KEY...]\n",
                         argv[i], argv[0]);
            return 2;
        }
        keys.push_back(key);
    }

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
