#include "transport/socket/ReplySpin.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/TransportLog.h"

namespace binder_host::socket {

CallerSpin parseCallerSpin(const char* text, bool* valid) noexcept {
    *valid = true;
    if (text == nullptr || *text == '\0' || std::strcmp(text, "auto") == 0)
        return CallerSpin::kAuto;
    if (std::strcmp(text, "off") == 0) return CallerSpin::kOff;
    *valid = false;
    return CallerSpin::kAuto;
}

std::chrono::microseconds parseServiceSpin(const char* text, bool* valid) noexcept {
    *valid = true;
    if (text == nullptr || *text == '\0') return std::chrono::microseconds(0);
    // Digits only: a sign, a space or a suffix is a mistake worth a warning.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            *valid = false;
            return std::chrono::microseconds(0);
        }
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || value > static_cast<unsigned long long>(kMaxServiceSpin.count())) {
        return kMaxServiceSpin;
    }
    return std::chrono::microseconds(static_cast<int64_t>(value));
}

CallerSpin callerSpinFromEnvironment() noexcept {
    const char* text = std::getenv("BINDER_HOST_CALLER_SPIN");
    bool valid;
    const CallerSpin spin = parseCallerSpin(text, &valid);
    // Told once, not for every connection.
    static std::atomic<bool> told{false};
    if (!valid && !told.exchange(true)) {
        logTransport("BINDER_HOST_CALLER_SPIN=%.64s is not off or auto; using auto", text);
    }
    return spin;
}

std::chrono::microseconds serviceSpinFromEnvironment() noexcept {
    const char* text = std::getenv("BINDER_HOST_SERVICE_SPIN_US");
    bool valid;
    const std::chrono::microseconds spin = parseServiceSpin(text, &valid);
    static std::atomic<bool> told{false};
    if (!valid && !told.exchange(true)) {
        logTransport(
                "BINDER_HOST_SERVICE_SPIN_US=%.64s is not a number of microseconds; not spinning",
                text);
    }
    return spin;
}

bool placementAllowsSpin(pid_t peer) noexcept {
    if (::sysconf(_SC_NPROCESSORS_ONLN) <= 1) return false;
    cpu_set_t ours;
    cpu_set_t theirs;
    if (::sched_getaffinity(0, sizeof ours, &ours) != 0) return true;
    if (peer <= 0 || ::sched_getaffinity(peer, sizeof theirs, &theirs) != 0) return true;
    cpu_set_t either;
    CPU_OR(&either, &ours, &theirs);
    return CPU_COUNT(&either) > 1;
}

std::chrono::nanoseconds ReplySpin::budget() noexcept {
    if (!enabled_) return std::chrono::nanoseconds(0);
    const int64_t estimate = estimateNs_.load(std::memory_order_relaxed);
    // A reply slower than the cap would not come within it: spinning would
    // only burn the cap, but for the probe now and then.
    if (estimate > kMaxCallerSpin.count()) {
        const uint32_t slow = slowCalls_.fetch_add(1, std::memory_order_relaxed) + 1;
        return slow % kProbeInterval == 0 ? kMaxCallerSpin : std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(std::min<int64_t>(2 * estimate, kMaxCallerSpin.count()));
}

void ReplySpin::record(std::chrono::nanoseconds elapsed) noexcept {
    if (!enabled_) return;
    const int64_t previous = estimateNs_.load(std::memory_order_relaxed);
    // An eighth of each new sample: one slow reply does not switch the spin
    // off, a lasting change moves it within a few calls. Capped, so that a
    // long call cannot keep the estimate away for thousands of calls.
    const int64_t sample = std::min<int64_t>(elapsed.count(), 4 * kMaxCallerSpin.count());
    estimateNs_.store(previous + (sample - previous) / 8, std::memory_order_relaxed);
}

}  // namespace binder_host::socket
