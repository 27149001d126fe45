#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace orbatune::bench {

// An example-style service for the figures. tarvoGetConfig answers
// answerFor(request), the same work as the direct-call floor; tarvoEvent
// checks that the codes of a burst arrive in order. Two requests of
// tarvoGetConfig that no measured call sends are control messages of the
// suite (see the k*Request constants).
class BenchService : public aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface {
  public:
    // {kBurstStartRequest}: opens a burst of tarvoEvent calls, codes 0, 1,
    // 2, ...; answers an empty list. A two-way call, so that the burst's
    // count is reset before its first call is sent, and not whenever a
    // one-way call with code 0 happens to run.
    static constexpr int32_t kBurstStartRequest = std::numeric_limits<int32_t>::min() + 4;
    // {kDrainRequest, n}: waits (bounded) until the current burst of
    // tarvoEvent calls, codes 0, 1, 2, ..., has reached n calls; answers
    // {calls seen in the burst, calls out of order}.
    static constexpr int32_t kDrainRequest = std::numeric_limits<int32_t>::min();
    // {kCountersRequest}: answers {resident KiB, anonymous resident KiB, heap
    // KiB, open descriptors, blocking waits, threads, CPU time in ns (high
    // and low 32 bits), heap allocations (high and low 32 bits)} of the
    // service's process (see ProcessCounters.h, AllocationCounter.h).
    static constexpr int32_t kCountersRequest = std::numeric_limits<int32_t>::min() + 1;
    // {kInstructionWindowRequest, 1}: opens the service's instruction window
    // (InstructionWindow.h); {kInstructionWindowRequest, 0, c1, c2, ...}:
    // closes it into a dump named by the characters c1, c2, ... (at most
    // kWindowNameLength). Answers an empty list.
    static constexpr int32_t kInstructionWindowRequest = std::numeric_limits<int32_t>::min() + 2;
    static constexpr size_t kWindowNameLength = 32;
    // {kOnCpuRequest, cpu, ...}: an ordinary call, answered as any other,
    // that the serving thread runs pinned to `cpu` from then on (it pins
    // itself when it does not run there): what keeps each pair of the
    // threaded figure on one CPU, whichever serving thread takes its calls.
    static constexpr int32_t kOnCpuRequest = std::numeric_limits<int32_t>::min() + 3;

    ::ndk::ScopedAStatus tarvoEvent(int32_t code, const std::string& text,
                                    const std::vector<int32_t>& params) override;
    ::ndk::ScopedAStatus tarvoGetConfig(
            const std::vector<int32_t>& request,
            aidl::vendor::zorvik::hardware::orbatune::StatusAidl* status,
            aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl* configs) override;
    ::ndk::ScopedAStatus tarvoSetConfig(int32_t code, const std::vector<int32_t>& firstList,
                                        const std::vector<int32_t>& secondList) override;

  private:
    std::vector<int32_t> drain(int32_t expected);

    // One-way calls on one binder arrive one at a time, but the drain runs
    // on another thread, so the burst state is atomic.
    std::atomic<int32_t> burstCalls_{0};
    std::atomic<int32_t> outOfOrder_{0};
    // The count a waiting drain wants; the event that reaches it wakes the
    // drain (once per burst, so the waiting adds no wake-up per call).
    std::atomic<int32_t> drainTarget_{-1};
    std::mutex drainLock_;
    std::condition_variable drained_;
};

}  // namespace orbatune::bench
