// A user's service under the installed fuzzing driver.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/fuzzing/TarvoServiceFuzzer.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Keeps no state between calls, so what one input does cannot change the answers to the next.
class UserService : public BnTarvoAidlInterface {
  public:
    ndk::ScopedAStatus tarvoEvent(int32_t, const std::string&,
                                  const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        // Printed once, for the install test: the seed reached the service.
        static const bool reported = [] {
            // The initializer of a function-local static runs on the first call only, even when
            // several threads arrive together. The returned value just gives the static something
            // to hold.
            std::printf("downstream fuzzer: called\n");
            return true;
        }();
        (void)reported;
        // Both outputs follow the request, so its length and content also shape the reply that is
        // written.
        status->code = static_cast<int32_t>(request.size());
        configs->values = request;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoSetConfig(int32_t, const std::vector<int32_t>&,
                                      const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made on the first input and reused for all later ones. The shared pointer lives on the heap
    // and is never deleted, so no destructor runs for it at exit.
    static const auto* const service =
            new std::shared_ptr<UserService>(ndk::SharedRefBase::make<UserService>());
    aidl::vendor::zorvik::hardware::orbatune::fuzzTarvoService(*service, data, size);
    // Zero lets libFuzzer keep the input in its corpus.
    return 0;
}
