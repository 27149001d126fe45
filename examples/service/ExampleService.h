// A service of ITarvoAidlInterface, written as on a device: a map of values,
// set by tarvoSetConfig and read by tarvoGetConfig. service/main.cpp serves
// it; fuzz/ fuzzes it.
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ExampleService : public aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface {
  public:
    using ConfigsAidl = aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
    using StatusAidl = aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

    // The service-specific error of a key that is not set.
    static constexpr int32_t kUnknownKey = 1;

    ndk::ScopedAStatus tarvoEvent(int32_t code, const std::string& text,
                                  const std::vector<int32_t>& /*params*/) override {
        std::printf("event %d: %s\n", code, text.c_str());
        std::fflush(stdout);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& keys, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        std::lock_guard<std::mutex> hold(lock_);  // calls come on several threads
        for (int32_t key : keys) {
            const auto found = values_.find(key);
            if (found == values_.end()) {
                return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(kUnknownKey,
                                                                               "no such key");
            }
            configs->values.push_back(found->second);
        }
        status->code = static_cast<int32_t>(configs->values.size());
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus tarvoSetConfig(int32_t /*code*/, const std::vector<int32_t>& keys,
                                      const std::vector<int32_t>& values) override {
        // One-way: nobody sees this status, so a real service logs refusals.
        if (keys.size() != values.size() || keys.size() > 64) {
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Bounded: a client cannot make the service hold more than this.
        for (size_t i = 0; i < keys.size(); ++i) {
            if (values_.size() >= kMaxKeys && values_.count(keys[i]) == 0) break;
            values_[keys[i]] = values[i];
        }
        return ndk::ScopedAStatus::ok();
    }

  private:
    static constexpr size_t kMaxKeys = 1024;

    std::mutex lock_;
    std::map<int32_t, int32_t> values_;
};
