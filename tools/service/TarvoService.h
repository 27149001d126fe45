// The example service of ITarvoAidlInterface: a bounded config store and
// event log behind the interface's three operations. What each operation
// does is documented in the service's --help (ServiceCommandLine.cpp).
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "EventLog.h"
#include "ServiceLog.h"

namespace orbatune::tools {

class TarvoService : public aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface {
  public:
    // The service-specific error of a tarvoGetConfig that asks for a key
    // that is not set.
    static constexpr int32_t kErrorUnknownKey = 1;

    // `log` must outlive the service. `replyDelay` is how long each
    // tarvoGetConfig waits before it answers.
    TarvoService(std::string name, ServiceLog& log, std::chrono::milliseconds replyDelay);

    ndk::ScopedAStatus tarvoEvent(int32_t in_code, const std::string& in_text,
                                  const std::vector<int32_t>& in_params) override;
    ndk::ScopedAStatus tarvoGetConfig(
            const std::vector<int32_t>& in_request,
            aidl::vendor::zorvik::hardware::orbatune::StatusAidl* out_status,
            aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl* out_configs) override;
    ndk::ScopedAStatus tarvoSetConfig(int32_t in_code, const std::vector<int32_t>& in_firstList,
                                      const std::vector<int32_t>& in_secondList) override;

    // Writes the stored configs and the events kept to `fd`.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

  private:
    const std::string name_;
    ServiceLog& log_;
    const std::chrono::milliseconds replyDelay_;
    // Calls arrive on several threads at once; one lock keeps each call's
    // view of the store and the log whole.
    std::mutex lock_;
    ConfigStore configs_;
    EventLog events_;
};

}  // namespace orbatune::tools
