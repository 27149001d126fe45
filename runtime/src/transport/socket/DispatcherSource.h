// What the dispatcher serves: one registered descriptor's owner (a
// connection), told of its events, its lingering ticks and its looks while
// it is under a time bound. Dispatcher::Source names it; it stands apart so
// that the lingering tick (LingerPolicy.h), which the dispatcher owns, can
// name it too.
#pragma once

#include <chrono>
#include <cstdint>

namespace binder_host::socket {

class DispatcherSource {
  public:
    virtual ~DispatcherSource() = default;
    // Events (EPOLLIN...) the source was armed for, or a hang-up, have
    // arrived; the registration is disarmed. Runs on a serving thread,
    // which may run a call of the source's before it returns.
    virtual void onEvents(uint32_t events) noexcept = 0;
    // A tick while the source is on the lingering list (the tick's count is
    // `tick`, or LingerTick::kLastTick: it is off the list whatever it
    // answers); false takes it off the list.
    virtual bool onLingerTick(uint64_t tick) noexcept = 0;
    // A look while the source is on the watched list, at `now`; false
    // takes it off the list.
    virtual bool onWatch(std::chrono::steady_clock::time_point now) noexcept {
        (void)now;
        return false;
    }
};

}  // namespace binder_host::socket
