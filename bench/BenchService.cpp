#include "BenchService.h"

#include <sched.h>

#include <chrono>

#include "AllocationCounter.h"
#include "Answer.h"
#include "InstructionWindow.h"
#include "Placement.h"
#include "ProcessCounters.h"

namespace orbatune::bench {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

namespace {
// Bounds the drain so that a lost call fails the benchmark instead of
// hanging it.
constexpr std::chrono::seconds kDrainTimeout{20};

int32_t highHalf(int64_t value) {
    return static_cast<int32_t>(static_cast<uint64_t>(value) >> 32);
}

int32_t lowHalf(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
// The dump name a window request carries after its first two values; a
// printable character each, or "service" when it carries none that fits.
std::string windowName(const std::vector<int32_t>& request) {
    std::string name;
    for (size_t i = 2; i < request.size() && name.size() < BenchService::kWindowNameLength; ++i) {
        if (request[i] <= ' ' || request[i] > '~') return "service";
        name.push_back(static_cast<char>(request[i]));
    }
    return name.empty() ? "service" : name;
}
// Pins the calling thread to `cpu` unless it runs there already: a
// sched_getcpu() per call (no system call), a pin only when the thread is
// new to the pair or was pinned elsewhere since (a figure of another
// placement pins the whole service).
void keepOnCpu(int32_t cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getcpu() == cpu) return;
    pinThisThread(cpu);
}
}  // namespace

::ndk::ScopedAStatus BenchService::tarvoEvent(int32_t code, const std::string& /*text*/,
                                              const std::vector<int32_t>& /*params*/) {
    // A burst opened by kBurstStartRequest: every call must carry the next
    // code, 0 first.
    const int32_t seen = burstCalls_.load(std::memory_order_relaxed);
    if (code != seen) outOfOrder_.fetch_add(1, std::memory_order_relaxed);
    // Sequentially consistent with the drain's store of its target and its
    // test of the count: either this call sees the target, or the drain sees
    // this count.
    burstCalls_.store(seen + 1);
    if (seen + 1 == drainTarget_.load()) {
        // Under the lock, so that a drain between its test and its wait
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> guard(drainLock_);
        drained_.notify_all();
    }
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BenchService::tarvoGetConfig(const std::vector<int32_t>& request,
                                                  StatusAidl* status, ConfigsAidl* configs) {
    status->code = 0;
    if (request.size() == 1 && request[0] == kBurstStartRequest) {
        // Every call of the last burst has run (its drain waited for them),
        // and none of the next is sent before this returns.
        burstCalls_.store(0);
        outOfOrder_.store(0);
        configs->values.clear();
    } else if (request.size() == 2 && request[0] == kDrainRequest) {
        configs->values = drain(request[1]);
    } else if (request.size() == 1 && request[0] == kCountersRequest) {
        // Read first, so that the reading counts nothing of its own answer.
        const int64_t cpu = processCpuNanoseconds();
        const int64_t allocations = allocationsSoFar();
        configs->values = {static_cast<int32_t>(residentKiB()),
                           static_cast<int32_t>(anonymousResidentKiB()),
                           static_cast<int32_t>(heapBytesInUse() / 1024),
                           static_cast<int32_t>(openDescriptors()),
                           static_cast<int32_t>(blockingWaits()),
                           static_cast<int32_t>(threadCount()),
                           highHalf(cpu),
                           lowHalf(cpu),
                           highHalf(allocations),
                           lowHalf(allocations)};
    } else if (request.size() >= 2 && request[0] == kInstructionWindowRequest) {
        if (request[1] != 0) {
            openInstructionWindow();
        } else {
            closeInstructionWindow(windowName(request).c_str());
        }
        configs->values.clear();
    } else {
        if (request.size() >= 2 && request[0] == kOnCpuRequest) keepOnCpu(request[1]);
        answerInto(request, &configs->values);
    }
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BenchService::tarvoSetConfig(int32_t /*code*/,
                                                  const std::vector<int32_t>& /*firstList*/,
                                                  const std::vector<int32_t>& /*secondList*/) {
    return ::ndk::ScopedAStatus::ok();
}

std::vector<int32_t> BenchService::drain(int32_t expected) {
    std::unique_lock<std::mutex> lock(drainLock_);
    drainTarget_.store(expected);
    drained_.wait_for(lock, kDrainTimeout, [&] { return burstCalls_.load() >= expected; });
    drainTarget_.store(-1, std::memory_order_relaxed);
    return {burstCalls_.load(std::memory_order_acquire),
            outOfOrder_.load(std::memory_order_relaxed)};
}

}  // namespace orbatune::bench
