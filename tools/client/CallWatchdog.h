// The bound of `orbatune --timeout S` on a lookup and a call.
//
// The binder NDK has no per-call timeout, and a thread blocked in a call
// cannot be taken out of it, so the bound is kept from beside the call: a
// watchdog thread that, when the time is up, reports the timeout itself and
// ends the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orbatune::tools {

class CallWatchdog {
  public:
    // Starts the watchdog: unless claim() comes first, `expire` runs on the
    // watchdog's thread once `timeout` has passed. `expire` must end the
    // process (with _exit: the main thread is still in the call).
    CallWatchdog(std::chrono::milliseconds timeout, std::function<void()> expire);

    // Stops the watchdog and joins its thread. After an expiry the join
    // never returns: the process ends in `expire`.
    ~CallWatchdog();

    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Claims the right to report the command's outcome. True when the
    // command finished in time, and the watchdog then never expires; false
    // when it has expired already, so the caller reports nothing.
    [[nodiscard]] bool claim();

  private:
    enum class State { kRunning, kClaimed, kExpired };

    void watch(std::chrono::milliseconds timeout);

    std::function<void()> expire_;
    std::mutex lock_;
    std::condition_variable claimed_;
    State state_ = State::kRunning;
    std::thread thread_;
};

}  // namespace orbatune::tools
