// A service of ITarvoAidlInterface in fifty lines, written as on a device.
// Run it, then call it: orbatune --instance example get-config 1
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Keeps an in-memory table of int32 keys and values and serves it over binder until the process is
// killed. A set call writes the pairs that later get calls look up, both under one mutex; events
// touch no state and are only printed. The table starts empty, so a get that names a key fails
// until a set has stored it. main registers the object before it joins the thread pool, where it
// stays.
class ExampleService : public BnTarvoAidlInterface {
  public:
    ndk::ScopedAStatus tarvoEvent(int32_t code, const std::string& text,
                                  const std::vector<int32_t>& /*params*/) override {
        std::printf("event %d: %s\n", code, text.c_str());
        // Piped stdout is block-buffered; without the flush, events would show up late.
        std::fflush(stdout);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& keys, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        std::lock_guard<std::mutex> hold(lock_);  // calls come on several threads
        for (int32_t key : keys) {
            const auto found = values_.find(key);
            // One missing key fails the whole call, whatever was found before it.
            if (found == values_.end()) {
                return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(1, "no such key");
            }
            configs->values.push_back(found->second);
        }
        // Counts repeats too: with 1=10 and 2=20 stored, keys {2, 1, 2} give 20, 10, 20 and code
        // 3. No keys give code 0.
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
        // For a repeated key the last value wins.
        for (size_t i = 0; i < keys.size(); ++i)
            values_[keys[i]] = values[i];
        return ndk::ScopedAStatus::ok();
    }

  private:
    std::mutex lock_;
    std::map<int32_t, int32_t> values_;
};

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
