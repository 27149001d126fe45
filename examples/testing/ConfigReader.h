// A small client of ITarvoAidlInterface, written to be unit-tested: it is
// handed the interface object, so a test hands it a mock or a fake instead of
// a service found in the registry.
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConfigReader {
  public:
    enum class Outcome {
        kOk,           // values holds one value per key
        kUnknownKey,   // the service has no value for a key
        kServiceGone,  // the service died; look it up again
        kFailed,       // anything else, described in `error`
    };
    struct Result {
        Outcome outcome = Outcome::kFailed;
        std::vector<int32_t> values;
        std::string error;
    };

    explicit ConfigReader(
            std::shared_ptr<aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface> service)
        : service_(std::move(service)) {}

    // Whether the service speaks version 1 or later of the interface.
    bool isCompatible();
    Result read(const std::vector<int32_t>& keys);
    // Sends an event; false when it could not be sent.
    bool report(int32_t code, const std::string& text);

  private:
    std::shared_ptr<aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface> service_;
};
