#include "transport/socket/LingerPolicy.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <iterator>
#include <new>
#include <utility>

namespace binder_host::socket {
namespace {

// How often lingering connections are looked at; one lingers between one
// and two of these before it is armed.
constexpr long kTickNanoseconds = 1000 * 1000;

// Ticks a connection stays on the lingering list while it is read without
// lingering in between.
constexpr uint32_t kQuietTicks = 50;

}  // namespace

LingerPolicy::TickAnswer LingerPolicy::onTick(uint64_t tick, ReaderState state) noexcept {
    if (tick != LingerTick::kLastTick) {
        if (state == ReaderState::kTornDown) {
            listed_ = false;
            return TickAnswer::kLeave;
        }
        if (!lingering_) {
            // Read now, and likely to linger again soon: it stays on the
            // list while it does, rather than coming back at a lock's cost
            // each time. Armed, or read for long (a parked thread on a
            // quiet connection), it leaves, so that the tick can stop.
            if (state == ReaderState::kTaken && ++quietTicks_ < kQuietTicks) {
                return TickAnswer::kStay;
            }
            listed_ = false;
            return TickAnswer::kLeave;
        }
        if (tick < since_ + 2) return TickAnswer::kStay;
    }
    // Nobody came back for a whole tick: the dispatcher watches it again.
    listed_ = false;
    if (!lingering_) return TickAnswer::kLeave;
    lingering_ = false;
    return TickAnswer::kLeaveAndArm;
}

LingerTick::LingerTick() noexcept
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

bool LingerTick::add(std::weak_ptr<Client> client) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        list_.push_back(std::move(client));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ticking_) setTicking(true);
    return true;
}

void LingerTick::setTicking(bool on) noexcept {
    ticking_ = on;
    itimerspec period{};
    if (on) {
        period.it_interval.tv_nsec = kTickNanoseconds;
        period.it_value.tv_nsec = kTickNanoseconds;
    }
    ::timerfd_settime(timer_.get(), 0, &period, nullptr);
}

void LingerTick::onTimer() noexcept {
    uint64_t expirations = 0;
    ssize_t ignored = ::read(timer_.get(), &expirations, sizeof expirations);
    (void)ignored;
    // The pass under way is a tick late at most: the timer goes on.
    std::unique_lock<std::mutex> pass(pass_, std::try_to_lock);
    if (!pass.owns_lock()) return;
    const uint64_t tick = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::vector<std::weak_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(list_);
    }
    // Looked at without the list's lock: a client takes its own.
    size_t kept = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        std::shared_ptr<Client> client = clients[i].lock();
        if (!client || !client->onLingerTick(tick)) continue;
        // A weak pointer moved onto itself comes out empty.
        if (kept != i) clients[kept] = std::move(clients[i]);
        ++kept;
    }
    clients.resize(kept);
    {
        std::lock_guard<std::mutex> guard(lock_);
        try {
            if (list_.empty()) {
                list_.swap(clients);
            } else {
                list_.insert(list_.end(), std::make_move_iterator(clients.begin()),
                             std::make_move_iterator(clients.end()));
                clients.clear();
            }
        } catch (const std::bad_alloc&) {
            // Handled below, without the lock.
        }
        if (list_.empty()) setTicking(false);
    }
    // Clients that found no room on the list stop lingering now.
    for (std::weak_ptr<Client>& weak : clients) {
        if (std::shared_ptr<Client> client = weak.lock()) client->onLingerTick(kLastTick);
    }
}

}  // namespace binder_host::socket
