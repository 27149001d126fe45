#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "BenchService.h"

namespace orbatune::bench {

// Readings of the service's process (see ProcessCounters.h for each).
struct ServiceReadings {
    int64_t residentKiB = 0;
    int64_t anonymousResidentKiB = 0;
    int64_t heapKiB = 0;
    int64_t descriptors = 0;
    int64_t blockingWaits = 0;
    int64_t threads = 0;
    int64_t cpuNanoseconds = 0;
    int64_t allocations = 0;
};

// Opens, and closes, the service's instruction window (InstructionWindow.h)
// with a control call over `proxy`. False when the call failed.
inline bool sendInstructionWindowRequest(
        aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface& proxy,
        std::vector<int32_t> request) {
    aidl::vendor::zorvik::hardware::orbatune::StatusAidl status;
    aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl configs;
    return proxy.tarvoGetConfig(request, &status, &configs).isOk();
}

inline bool openServiceInstructionWindow(
        aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface& proxy) {
    return sendInstructionWindowRequest(proxy, {BenchService::kInstructionWindowRequest, 1});
}

// The dump's name is `name`: at most BenchService::kWindowNameLength
// characters, each sent as one value.
inline bool closeServiceInstructionWindow(
        aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface& proxy, const char* name) {
    std::vector<int32_t> request = {BenchService::kInstructionWindowRequest, 0};
    for (const char* c = name; *c != '\0'; ++c)
        request.push_back(static_cast<unsigned char>(*c));
    return sendInstructionWindowRequest(proxy, std::move(request));
}

// Opens a burst of one-way calls (BenchService::kBurstStartRequest); false
// when the call failed.
inline bool startServiceBurst(
        aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface& proxy) {
    aidl::vendor::zorvik::hardware::orbatune::StatusAidl status;
    aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl configs;
    return proxy.tarvoGetConfig({BenchService::kBurstStartRequest}, &status, &configs).isOk();
}

// Asks the service for its readings over `proxy`: one tarvoGetConfig with
// BenchService::kCountersRequest. False when the call failed.
inline bool readServiceCounters(
        aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface& proxy,
        ServiceReadings* readings) {
    aidl::vendor::zorvik::hardware::orbatune::StatusAidl status;
    aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl configs;
    ::ndk::ScopedAStatus result =
            proxy.tarvoGetConfig({BenchService::kCountersRequest}, &status, &configs);
    if (!result.isOk() || configs.values.size() != 10) return false;
    auto joined = [&](size_t high) {
        return static_cast<int64_t>(
                (static_cast<uint64_t>(static_cast<uint32_t>(configs.values[high])) << 32) |
                static_cast<uint32_t>(configs.values[high + 1]));
    };
    readings->residentKiB = configs.values[0];
    readings->anonymousResidentKiB = configs.values[1];
    readings->heapKiB = configs.values[2];
    readings->descriptors = configs.values[3];
    readings->blockingWaits = configs.values[4];
    readings->threads = configs.values[5];
    readings->cpuNanoseconds = joined(6);
    readings->allocations = joined(8);
    return true;
}

}  // namespace orbatune::bench
