#include "ConfigReader.h"

#include <android/binder_status.h>

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// The example service's error for a key it does not hold.
constexpr int32_t kUnknownKeyError = 1;

bool ConfigReader::isCompatible() {
    int32_t version = 0;
    return service_->getInterfaceVersion(&version).isOk() && version >= 1;
}

ConfigReader::Result ConfigReader::read(const std::vector<int32_t>& keys) {
    Result result;
    StatusAidl status;
    ConfigsAidl configs;
    const ndk::ScopedAStatus answer = service_->tarvoGetConfig(keys, &status, &configs);
    if (answer.isOk()) {
        // A service that answers fewer values than keys is broken: do not
        // hand out values that belong to the wrong keys.
        if (configs.values.size() != keys.size()) {
            result.error = "the service answered " + std::to_string(configs.values.size()) +
                           " values for " + std::to_string(keys.size()) + " keys";
            return result;
        }
        result.outcome = Outcome::kOk;
        result.values = std::move(configs.values);
        return result;
    }
    result.error = answer.getDescription();
    if (answer.getExceptionCode() == EX_SERVICE_SPECIFIC &&
        answer.getServiceSpecificError() == kUnknownKeyError) {
        result.outcome = Outcome::kUnknownKey;
    } else if (answer.getStatus() == STATUS_DEAD_OBJECT) {
        result.outcome = Outcome::kServiceGone;
    }
    return result;
}

bool ConfigReader::report(int32_t code, const std::string& text) {
    return service_->tarvoEvent(code, text, {}).isOk();
}
