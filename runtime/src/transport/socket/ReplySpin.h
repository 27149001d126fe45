// How long a thread spins for its answer before it blocks.
//
// A thread that blocks at once for a reply sleeps, and on a machine whose
// idle CPUs sleep deeply its wake-up can cost more than the whole call. So a
// caller first polls its socket for a while: about twice the recent reply
// time (a smoothed estimate of this connection's), never more than
// kMaxCallerSpin, and not at all when a reply takes longer than that, when
// the machine has one CPU online, or when this process and the peer can only
// run on one and the same CPU (the spin would only keep the peer off it).
// A reply time measured without spinning includes the caller's own wake-up,
// so while the estimate is past the cap every kProbeInterval-th call still
// spins the whole cap, to see whether the replies have become quick.
// BINDER_HOST_CALLER_SPIN=off turns it off; unset or "auto" is the adaptive
// spin. A service's serving thread never spins unless
// BINDER_HOST_SERVICE_SPIN_US=<microseconds> asks it to, after each reply,
// for the caller's next call (at most kMaxServiceSpin). Both settings are read
// when a connection is made.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace binder_host::socket {

inline constexpr std::chrono::nanoseconds kMaxCallerSpin = std::chrono::microseconds(50);
inline constexpr std::chrono::microseconds kMaxServiceSpin = std::chrono::microseconds(1000);
inline constexpr uint32_t kProbeInterval = 16;

enum class CallerSpin { kOff, kAuto };

// A setting's text: null or empty is the default. Sets `*valid` to false
// (and gives the default) for anything else than the documented values.
CallerSpin parseCallerSpin(const char* text, bool* valid) noexcept;
// Microseconds, capped at kMaxServiceSpin; 0 (never) by default.
std::chrono::microseconds parseServiceSpin(const char* text, bool* valid) noexcept;

// What the environment asks, with a warning for a value it does not
// understand.
CallerSpin callerSpinFromEnvironment() noexcept;
std::chrono::microseconds serviceSpinFromEnvironment() noexcept;

// Whether spinning can help with `peer` at the other end: false with one CPU
// online, or when this thread and the peer may each run on one CPU only, the
// same. True when the kernel does not say.
bool placementAllowsSpin(pid_t peer) noexcept;

// One connection's estimate of its reply time, and the spin it gives. Any
// thread; the estimate is a hint, so its updates may race harmlessly.
class ReplySpin {
  public:
    ReplySpin() noexcept = default;
    // Before the connection is shared.
    void setEnabled(bool enabled) noexcept { enabled_ = enabled; }

    bool enabled() const noexcept { return enabled_; }
    // How long to spin now; zero for not at all.
    std::chrono::nanoseconds budget() noexcept;
    // A reply came `elapsed` after its call was sent.
    void record(std::chrono::nanoseconds elapsed) noexcept;
    std::chrono::nanoseconds estimate() const noexcept {
        return std::chrono::nanoseconds(estimateNs_.load(std::memory_order_relaxed));
    }

  private:
    bool enabled_ = false;
    // Starts at half the cap: the first calls spin the whole cap and learn.
    std::atomic<int64_t> estimateNs_{kMaxCallerSpin.count() / 2};
    std::atomic<uint32_t> slowCalls_{0};
};

}  // namespace binder_host::socket
