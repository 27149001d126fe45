// A service and a client of the interface in one program, built from an
// installed tree only: the service's own binder gives the object back, and a
// proxy on it runs every call through the runtime's transaction path.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "c_api.h"

using aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

namespace {

// Answers tarvoGetConfig from the request alone, so the client can check both returned records: a
// request of 4, 5, 6 gives code 3 and the same three values.
class EchoService : public BnTarvoAidlInterface {
  public:
    ndk::ScopedAStatus tarvoEvent(int32_t, const std::string&,
                                  const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        status->code = static_cast<int32_t>(request.size());
        configs->values = request;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoSetConfig(int32_t, const std::vector<int32_t>&,
                                      const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

// Gives back the exit code 1, so main can report and leave in one statement.
int fail(const char* what) {
    std::fprintf(stderr, "downstream: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // The four bytes all differ, so a lost or swapped byte would change the value read back.
    if (!parcelRoundTripFromC(0x12345678)) return fail("C parcel round trip failed");

    auto service = ndk::SharedRefBase::make<EchoService>();
    ndk::SpAIBinder binder = service->asBinder();
    if (binder.get() == nullptr) return fail("the service has no binder");
    // For a local binder the lookup must find the service object itself, not wrap it in a proxy;
    // the shared pointers are compared for that.
    if (ITarvoAidlInterface::fromBinder(binder) != service)
        return fail("fromBinder did not give the service");

    // Constructed directly, because fromBinder() has just been shown to return the service, whose
    // methods would then be called without any parcel.
    auto proxy = ndk::SharedRefBase::make<BpTarvoAidlInterface>(binder);
    StatusAidl status;
    ConfigsAidl configs;
    if (!proxy->tarvoGetConfig({4, 5, 6}, &status, &configs).isOk())
        return fail("tarvoGetConfig failed");
    // The code proves that the request arrived with three elements, and the values prove that the
    // list survived both directions.
    if (status.code != 3 || configs.values != std::vector<int32_t>{4, 5, 6}) {
        return fail("tarvoGetConfig answered wrong values");
    }
    int32_t version = 0;
    // EchoService does not override the version or hash methods, so these two checks exercise the
    // answers its base class gives, compared with the interface's own constants.
    if (!proxy->getInterfaceVersion(&version).isOk() || version != ITarvoAidlInterface::version) {
        return fail("getInterfaceVersion failed");
    }
    std::string hash;
    if (!proxy->getInterfaceHash(&hash).isOk() || hash != ITarvoAidlInterface::hash) {
        return fail("getInterfaceHash failed");
    }
    std::printf("downstream: ok (version %d, hash %s)\n", version, hash.c_str());
    return 0;
}
