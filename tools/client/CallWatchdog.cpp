#include "CallWatchdog.h"

#include <utility>

namespace orbatune::tools {

CallWatchdog::CallWatchdog(std::chrono::milliseconds timeout, std::function<void()> expire)
    : expire_(std::move(expire)), thread_([this, timeout] { watch(timeout); }) {}

CallWatchdog::~CallWatchdog() {
    (void)claim();
    thread_.join();
}

bool CallWatchdog::claim() {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == State::kExpired) return false;
    state_ = State::kClaimed;
    claimed_.notify_one();
    return true;
}

void CallWatchdog::watch(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (claimed_.wait_for(hold, timeout, [this] { return state_ == State::kClaimed; })) {
            return;
        }
        state_ = State::kExpired;
    }
    // Outside the lock: the main thread may come to claim() meanwhile, and
    // must see the expiry rather than wait for a process that is ending.
    expire_();
}

}  // namespace orbatune::tools
