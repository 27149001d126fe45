// Lingering: re-arming a connection in the serving threads' set costs a
// system call, so a connection that nobody reads may stay disarmed for a
// moment (it lingers) when its next reader is expected soon: a serving
// thread that runs a call it read there and comes back for the next, or,
// when this process exports nothing on it, whoever calls on it next. A tick
// (LingerTick, owned by the dispatcher, running only while some connection
// lingers) hands each lingering connection onLingerTick(), and a connection
// that lingered a whole tick is armed again: frames that arrive meanwhile
// wait 1 to 2 ticks at most.
//
// Parking is the serving thread's side of it: a thread that ran a call
// comes back to read the connection it read the call on, waiting on that
// socket alone, as long as another serving thread waits in the set.
//
// LingerPolicy is a connection's state; the connection's lock guards it.
// LingerTick is the dispatcher's list and timer; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/UniqueFd.h"
#include "transport/socket/DispatcherSource.h"

namespace binder_host::socket {

// Where a connection's reading stands, as the policy asks it.
enum class ReaderState {
    kTornDown,
    kTaken,  // a thread reads it, or was asked to
    kFree,   // nobody reads it
};

// Whether a serving thread may wait on one connection alone: the
// dispatcher has another thread in the set, and nobody called it back.
enum class Parking { kAllowed, kRefused };

class LingerPolicy {
  public:
    // What a tick does with the connection.
    enum class TickAnswer {
        kStay,        // stays on the list
        kLeave,       // leaves the list
        kLeaveAndArm  // leaves the list and has stopped lingering: arm it
    };

    // What the serving thread that has run a call read here does next.
    enum class AfterCall {
        kReadAgain,    // it is the reader again (parked)
        kLeave,        // another thread reads it, or it stays lingering
        kArmAndLeave,  // lingering has stopped: arm it and go
    };

    bool lingering() const noexcept { return lingering_; }
    // Someone reads the connection now.
    void stop() noexcept { lingering_ = false; }
    // Nobody reads the connection from `tick` on, and it lingers. True when
    // it must be put on the tick's list; the caller tells listed() then.
    [[nodiscard]] bool start(uint64_t tick) noexcept;
    // Whether the tick's list took the connection; off it, it must not
    // linger (no tick would end it).
    void listed(bool onList) noexcept;

    // A tick (LingerTick::kLastTick: off the list whatever is answered).
    [[nodiscard]] TickAnswer onTick(uint64_t tick, ReaderState state) noexcept;

    // Serving threads running what they read here, meaning to read the
    // connection again after.
    void leaveForCall() noexcept { ++comingBack_; }
    void backFromCall() noexcept { --comingBack_; }

    // A peer that can call nothing here has nothing to send unasked but its
    // end; a thread coming back reads whatever comes meanwhile. Either way a
    // tick's delay is all that lingering can cost.
    bool mayLinger(bool exportsNothing) const noexcept { return exportsNothing || comingBack_ > 0; }

    [[nodiscard]] AfterCall afterCall(ReaderState state, Parking parking,
                                      bool mayLingerNow) noexcept;

  private:
    bool lingering_ = false;   // nobody reads, and input is not armed
    uint64_t since_ = 0;       // the tick it began lingering at
    bool listed_ = false;      // on the tick's list
    uint32_t quietTicks_ = 0;  // ticks on the list without lingering
    size_t comingBack_ = 0;
};

class LingerTick {
  public:
    // What the tick hands ticks to.
    using Client = DispatcherSource;

    static constexpr uint64_t kLastTick = ~uint64_t{0};

    // The timer fails to be made when the system is out of descriptors;
    // valid() tells.
    LingerTick() noexcept;
    LingerTick(const LingerTick&) = delete;
    LingerTick& operator=(const LingerTick&) = delete;

    bool valid() const noexcept { return timer_.valid(); }
    // A timerfd, readable each tick while some client lingers.
    int fd() const noexcept { return timer_.get(); }
    // The tick's count, which only grows.
    uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }

    // Puts `client` on the list (the caller keeps it off twice). False when
    // memory is exhausted: no tick will look at it.
    [[nodiscard]] bool add(std::weak_ptr<Client> client) noexcept;
    // The timer fired: one pass over the list. Any serving thread.
    void onTimer() noexcept;

  private:
    void setTicking(bool on) noexcept;

    UniqueFd timer_;
    // One pass at a time: a second pass would find the list taken by the
    // first, take it for empty and stop the tick while the first still
    // holds clients that want it.
    std::mutex pass_;
    std::mutex lock_;
    std::vector<std::weak_ptr<Client>> list_;
    bool ticking_ = false;
    std::atomic<uint64_t> count_{0};
};

inline bool LingerPolicy::start(uint64_t tick) noexcept {
    lingering_ = true;
    since_ = tick;
    quietTicks_ = 0;
    return !listed_;
}

inline void LingerPolicy::listed(bool onList) noexcept {
    listed_ = onList;
    // Unseen by the tick, it would stay unwatched: it is armed now.
    if (!onList) lingering_ = false;
}

inline LingerPolicy::AfterCall LingerPolicy::afterCall(ReaderState state, Parking parking,
                                                       bool mayLingerNow) noexcept {
    // Still lingering for this thread: nobody else took the reading.
    if (state == ReaderState::kFree && lingering_) {
        if (parking == Parking::kAllowed) {
            lingering_ = false;
            return AfterCall::kReadAgain;
        }
        if (!mayLingerNow) {
            lingering_ = false;
            return AfterCall::kArmAndLeave;
        }
    }
    return AfterCall::kLeave;
}

}  // namespace binder_host::socket
