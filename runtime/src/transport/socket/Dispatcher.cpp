#include "transport/socket/Dispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/TransportLog.h"

namespace binder_host::socket {
namespace {

thread_local bool tServing = false;
thread_local bool tPolling = false;

// A sweep of the process's ledger, run where no connection's lock is held.
struct SweepWork final : WorkQueue::Work {
    PeerLedger* ledger = nullptr;
    void run() noexcept override { ledger->sweep(); }
};

// Watch ticks from the end of a burst to the trim: the calls and replies
// of the peers cut off are dropped meanwhile, and their memory goes too.
constexpr int kTicksBeforeTrim = 2;

uint64_t eventData(const Dispatcher::Registration& registration) {
    return (uint64_t{registration.generation} << 32) | registration.index;
}

}  // namespace

Dispatcher::Dispatcher(const PeerBounds& bounds) noexcept : ledger_(bounds) {
    ledger_.setChoreHook(&Dispatcher::onChoreAsked, this);
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    workWake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    recall_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    watchTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_ || !workWake_ || !recall_ || !linger_.valid() || !watchTimer_ || !stop_) {
        logTransport("cannot make the serving threads' event set: %s", std::strerror(errno));
        epoll_.reset();
        return;
    }
    // Edge-triggered: each write wakes one waiting thread, and none is left
    // to wake the others; the counter is never read.
    epoll_event work{};
    work.events = EPOLLIN | EPOLLET;
    work.data.u64 = kWorkToken;
    epoll_event tick{};
    tick.events = EPOLLIN | EPOLLET;
    tick.data.u64 = kTickToken;
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLET;
    watch.data.u64 = kWatchToken;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopToken;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, workWake_.get(), &work) != 0 ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &stop) != 0 ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, linger_.fd(), &tick) != 0 ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, watchTimer_.get(), &watch) != 0) {
        logTransport("cannot make the serving threads' event set: %s", std::strerror(errno));
        epoll_.reset();
    }
}

Dispatcher::~Dispatcher() {
    for (std::atomic<Slot*>& chunk : chunks_)
        delete[] chunk.load(std::memory_order_relaxed);
}

void Dispatcher::setStarvedHook(StarvedHook hook, void* cookie) noexcept {
    starvedCookie_.store(cookie);
    starvedHook_.store(hook);
}

bool Dispatcher::onServingThread() noexcept {
    return tServing;
}

Dispatcher::Slot* Dispatcher::slotAt(uint32_t index) const noexcept {
    if (index / kSlotsPerChunk >= kMaxChunks) return nullptr;
    Slot* chunk = chunks_[index / kSlotsPerChunk].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[index % kSlotsPerChunk];
}

bool Dispatcher::add(std::shared_ptr<Source> source, int fd, Registration* registration) noexcept {
    if (!epoll_) return false;
    uint32_t index;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        if (!freeSlots_.empty()) {
            index = freeSlots_.back();
            freeSlots_.pop_back();
        } else {
            if (usedSlots_ / kSlotsPerChunk >= kMaxChunks) return false;
            std::atomic<Slot*>& chunk = chunks_[usedSlots_ / kSlotsPerChunk];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                Slot* made = new (std::nothrow) Slot[kSlotsPerChunk];
                if (made == nullptr) return false;
                chunk.store(made, std::memory_order_release);
            }
            index = usedSlots_++;
        }
    }
    Slot& slot = *slotAt(index);
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.source = std::move(source);
        registration->index = index;
        registration->generation = slot.generation;
    }
    // Disarmed until its source arms it (hang-ups are reported even so).
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = eventData(*registration);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        logTransport("cannot watch a connection: %s", std::strerror(errno));
        // The source goes back to the caller's side through its own
        // reference; this one is dropped here, holding no lock.
        std::shared_ptr<Source> dropped = remove(*registration, -1);
        return false;
    }
    // Someone must be there to take the connection's events.
    ensureWatcher();
    return true;
}

void Dispatcher::arm(const Registration& registration, int fd, uint32_t events) noexcept {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = eventData(registration);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
        logTransport("cannot watch a connection: %s", std::strerror(errno));
    }
}

std::shared_ptr<Dispatcher::Source> Dispatcher::remove(const Registration& registration,
                                                       int fd) noexcept {
    if (fd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    Slot* slot = slotAt(registration.index);
    if (slot == nullptr) return nullptr;
    std::shared_ptr<Source> source;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->generation != registration.generation) return nullptr;
        source = std::move(slot->source);
        ++slot->generation;
    }
    std::lock_guard<std::mutex> guard(slotsLock_);
    try {
        freeSlots_.push_back(registration.index);
    } catch (const std::bad_alloc&) {
        // The slot is never used again.
    }
    return source;
}

std::shared_ptr<Dispatcher::Source> Dispatcher::sourceFor(uint64_t data) const noexcept {
    Slot* slot = slotAt(static_cast<uint32_t>(data));
    if (slot == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(slot->lock);
    if (slot->generation != static_cast<uint32_t>(data >> 32)) return nullptr;
    return slot->source;
}

bool Dispatcher::post(std::unique_ptr<WorkQueue::Work> work, const void* source,
                      const void* orderKey, bool willServe) noexcept {
    bool runnable = false;
    if (!work_.push(std::move(work), source, orderKey, &runnable)) return false;
    if (runnable && !willServe) wakeOne();
    return true;
}

void Dispatcher::beforeLongWork() noexcept {
    // Work this thread queued for itself goes to another thread now.
    if (work_.runnable() > 0) {
        wakeOne();
    } else {
        ensureWatcher();
    }
}

void Dispatcher::ensureWatcher() noexcept {
    if (watched() || callStarvedHook()) return;
    if (parked_.load() == 0) return;
    const uint64_t one = 1;
    ssize_t ignored = ::write(recall_.get(), &one, sizeof one);
    (void)ignored;
}

bool Dispatcher::takeRecall() noexcept {
    if (stopped()) return true;
    uint64_t count = 0;
    return ::read(recall_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool Dispatcher::mayPark() const noexcept {
    return !tPolling && idle_.load() > 0 && !stopped();
}

void Dispatcher::wakeOne() noexcept {
    if (!watched()) {
        // A thread that is added or recalled runs queued work first.
        ensureWatcher();
        return;
    }
    if (wakePending_.exchange(true)) return;
    const uint64_t one = 1;
    // A full counter cannot happen (it is never read, but each write adds
    // one); the edge is what wakes.
    ssize_t ignored = ::write(workWake_.get(), &one, sizeof one);
    (void)ignored;
}

bool Dispatcher::hasQueuedWork() const noexcept {
    return work_.runnable() > 0;
}

void Dispatcher::runQueued() noexcept {
    for (;;) {
        // Mostly there is nothing: the queue's lock is not taken for that.
        if (work_.runnable() == 0) return;
        WorkQueue::Taken taken = work_.take();
        if (!taken.work) return;
        // More than this thread can run at once: another idle thread helps.
        // Either way someone must be left to take events while this runs.
        if (work_.runnable() > 0) {
            wakeOne();
        } else {
            ensureWatcher();
        }
        taken.work->run();
        // The work may hold the last references to binders: they go here,
        // before the next item and outside every lock.
        WorkQueue::retire(std::move(taken.work));
        if (taken.orderKey != nullptr) work_.finish(taken.orderKey);
    }
}

void Dispatcher::serve() noexcept {
    serveUntilStopped();
    for (;;)
        ::pause();
}

void Dispatcher::serveUntilStopped() noexcept {
    const bool wasServing = std::exchange(tServing, true);
    while (!stopped()) {
        runQueued();
        // Announced before the queue is looked at, so that a pusher that
        // then finds nobody idle is sure to be seen here.
        idle_.fetch_add(1);
        if (work_.runnable() > 0) {
            idle_.fetch_sub(1);
            continue;
        }
        epoll_event event{};
        const int n = epoll_.valid() ? ::epoll_wait(epoll_.get(), &event, 1, -1) : -1;
        idle_.fetch_sub(1);
        if (n != 1) {
            if (n < 0 && errno != EINTR) {
                logTransport("the serving threads' wait failed: %s", std::strerror(errno));
                ::sleep(1);
            }
            continue;
        }
        handleEvent(event);
    }
    tServing = wasServing;
}

void Dispatcher::stop() noexcept {
    if (stopped_.exchange(true)) return;
    const uint64_t one = 1;
    ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
    // Parked threads poll the recall descriptor: each takes one unit of
    // this semaphore, and far more are written than threads can park.
    const uint64_t everyone = uint64_t{1} << 32;
    ignored = ::write(recall_.get(), &everyone, sizeof everyone);
    (void)ignored;
}

void Dispatcher::handleEvent(const epoll_event& event) noexcept {
    if (event.data.u64 == kWorkToken) {
        wakePending_.store(false);
        return;
    }
    if (event.data.u64 == kTickToken) {
        linger_.onTimer();
        return;
    }
    if (event.data.u64 == kWatchToken) {
        onWatchTick();
        return;
    }
    // Never read: it stays readable, and the loops look at stopped().
    if (event.data.u64 == kStopToken) return;
    if (std::shared_ptr<Source> source = sourceFor(event.data.u64)) {
        source->onEvents(event.events);
    }
}

bool Dispatcher::setupPolling(int* fd) noexcept {
    if (!epoll_) return false;
    std::lock_guard<std::mutex> guard(pollingLock_);
    if (!polling_) {
        UniqueFd made(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event inner{};
        inner.events = EPOLLIN;
        if (!made || ::epoll_ctl(made.get(), EPOLL_CTL_ADD, epoll_.get(), &inner) != 0) {
            logTransport("cannot make the polling descriptor: %s", std::strerror(errno));
            return false;
        }
        polling_ = std::move(made);
        // From here on queued work wakes the set even with no thread in it,
        // which makes the polled descriptor readable.
        polled_.store(true);
    }
    *fd = polling_.get();
    return true;
}

bool Dispatcher::servePending() noexcept {
    if (!polled_.load()) return false;
    const bool wasServing = std::exchange(tServing, true);
    const bool wasPolling = std::exchange(tPolling, true);
    for (;;) {
        runQueued();
        epoll_event event{};
        const int n = ::epoll_wait(epoll_.get(), &event, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || event.data.u64 == kStopToken) break;
        handleEvent(event);
    }
    tPolling = wasPolling;
    tServing = wasServing;
    return true;
}

bool Dispatcher::callStarvedHook() noexcept {
    StarvedHook hook = starvedHook_.load();
    return hook != nullptr && hook(starvedCookie_.load());
}

bool Dispatcher::onChoreAsked(void* cookie, PeerLedger::Chore chore) noexcept {
    auto* dispatcher = static_cast<Dispatcher*>(cookie);
    if (chore == PeerLedger::Chore::kTrim) {
        std::lock_guard<std::mutex> guard(dispatcher->watchLock_);
        dispatcher->ticksToTrim_ = kTicksBeforeTrim;
        if (!dispatcher->watching_) dispatcher->setWatching(true);
        return true;
    }
    std::unique_ptr<SweepWork> work(new (std::nothrow) SweepWork);
    if (!work) return false;
    work->ledger = &dispatcher->ledger_;
    return dispatcher->post(std::move(work), &dispatcher->ledger_, nullptr, false);
}

bool Dispatcher::watch(std::weak_ptr<Source> source) noexcept {
    std::lock_guard<std::mutex> guard(watchLock_);
    try {
        watched_.push_back(std::move(source));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!watching_) setWatching(true);
    return true;
}

void Dispatcher::setWatching(bool on) noexcept {
    watching_ = on;
    itimerspec period{};
    if (on) {
        const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(ledger_.bounds().watchPeriod)
                        .count();
        period.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
        period.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
        // A zero interval would stop the timer.
        if (ns <= 0) period.it_interval.tv_nsec = 1000000;
        period.it_value = period.it_interval;
    }
    ::timerfd_settime(watchTimer_.get(), 0, &period, nullptr);
}

void Dispatcher::onWatchTick() noexcept {
    uint64_t expirations = 0;
    ssize_t ignored = ::read(watchTimer_.get(), &expirations, sizeof expirations);
    (void)ignored;
    std::unique_lock<std::mutex> pass(watchPass_, std::try_to_lock);
    if (!pass.owns_lock()) return;
    std::vector<std::weak_ptr<Source>> sources;
    {
        std::lock_guard<std::mutex> guard(watchLock_);
        sources.swap(watched_);
    }
    const auto now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::shared_ptr<Source> source = sources[i].lock();
        if (!source || !source->onWatch(now)) continue;
        if (kept != i) sources[kept] = std::move(sources[i]);
        ++kept;
    }
    sources.resize(kept);
    bool trim = false;
    std::unique_lock<std::mutex> guard(watchLock_);
    if (ticksToTrim_ > 0) trim = --ticksToTrim_ == 0;
    try {
        if (watched_.empty()) {
            watched_.swap(sources);
        } else {
            watched_.insert(watched_.end(), std::make_move_iterator(sources.begin()),
                            std::make_move_iterator(sources.end()));
        }
    } catch (const std::bad_alloc&) {
        // Those sources are looked at no more; their peers are unbounded
        // in time until they are watched again.
    }
    if (watched_.empty() && ticksToTrim_ == 0) setWatching(false);
    guard.unlock();
    if (trim) PeerLedger::trim();
}

}  // namespace binder_host::socket
