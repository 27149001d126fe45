// Where the serving threads wait: for an event on any connection of the
// process, or for queued work.
//
// Every idle serving thread waits in epoll_wait on one set, and each
// connection is registered one-shot: an event goes to exactly one thread,
// and the registration stays disarmed until its source arms it again. The
// thread that takes a connection's event reads it; a two-way call it reads
// it runs itself, once it has armed the connection again for the others, so
// that a call costs one wake-up on the serving side and no hand-over between
// threads.
//
// What is not run by the thread that read it waits in the WorkQueue (one-way
// calls, which keep their order per binder; calls that arrived behind
// another; releases and deaths). Serving threads run queued work before they
// wait again, and an idle one is woken for it through an eventfd in the same
// set only when the thread that queued it will not run it itself.
//
// Re-arming a registration costs a system call, so a connection may stay
// disarmed for a moment while nobody reads it (it lingers): a caller that is
// about to call again, or a serving thread that is about to come back for
// the next call, then takes it without one. A tick (a timerfd in the same
// set, running only while some connection lingers) hands each lingering
// source onLingerTick(), and the source arms itself once it has lingered a
// full tick. A serving thread may also park on one connection, waiting on
// its socket alone, as long as another thread waits in the set; it is
// recalled when work needs it and no thread can be added.
//
// A process may instead serve on a thread of its own event loop: it polls
// a descriptor that is readable while the set has events, and runs what is
// pending without waiting (servePending()). That thread counts as one that
// waits in the set, but never parks: its program waits elsewhere.
//
// Sources under a time bound (a handshake or a frame that has not come
// whole) are on a second list, looked at by a slower timer in the same set
// (PeerBounds::watchPeriod), which runs only while the list is not empty.
// The dispatcher also keeps the process's PeerLedger: it runs its sweeps on
// a serving thread, and the trim after a burst on the watch timer, two
// periods later.
//
// Registrations are named by a slot index and a generation, never by a
// pointer: an event taken just before its source went away finds the slot
// empty or reused and is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/UniqueFd.h"
#include "transport/socket/DispatcherSource.h"
#include "transport/socket/LingerPolicy.h"
#include "transport/socket/PeerBounds.h"
#include "transport/socket/PeerLedger.h"
#include "transport/socket/WorkQueue.h"

struct epoll_event;

namespace binder_host::socket {

class Dispatcher {
  public:
    using Source = DispatcherSource;

    static constexpr uint64_t kLastTick = LingerTick::kLastTick;

    struct Registration {
        uint32_t index = 0;
        uint32_t generation = 0;
    };

    // Called, without any lock of the dispatcher's, when work or a
    // connection waits and no serving thread is idle. True when a thread
    // was added.
    using StarvedHook = bool (*)(void* cookie);

    // Peers of the connections added here are held to `bounds`.
    explicit Dispatcher(const PeerBounds& bounds = PeerBounds::forThisProcess()) noexcept;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Set once, before anything is added.
    void setStarvedHook(StarvedHook hook, void* cookie) noexcept;

    // Registers `source` for `fd`, disarmed; the dispatcher holds `source`
    // until remove(). `*registration` is set before any event can arrive.
    // False when the set or memory fails.
    bool add(std::shared_ptr<Source> source, int fd, Registration* registration) noexcept;
    // Arms the registration for `events` (0: disarmed), one-shot.
    void arm(const Registration& registration, int fd, uint32_t events) noexcept;
    // Ends the registration; hands back the dispatcher's reference, which
    // the caller drops outside its locks.
    std::shared_ptr<Source> remove(const Registration& registration, int fd) noexcept;

    // Queues `work` (WorkQueue::push). `willServe`: the calling thread is a
    // serving thread that runs queued work before it waits again, so nobody
    // else need be woken for this item.
    bool post(std::unique_ptr<WorkQueue::Work> work, const void* source, const void* orderKey,
              bool willServe) noexcept;

    // The calling serving thread is about to run a call that may take long:
    // makes sure another thread takes events and the work this thread
    // queued (with `willServe`) meanwhile.
    void beforeLongWork() noexcept;

    // Runs queued work on the calling serving thread until none is left.
    void runQueued() noexcept;
    // Whether runQueued() would find work; a hint, without the queue's lock.
    bool hasQueuedWork() const noexcept;

    // Serves on the calling thread; never returns. A process's own
    // dispatchers are never stopped: should one be, its threads stay here.
    [[noreturn]] void serve() noexcept;
    // Serves on the calling thread until stop().
    void serveUntilStopped() noexcept;
    // Makes every serving thread return from serveUntilStopped(), those
    // waiting in the set and those parked on a connection, and any that
    // comes to serve later return at once; work still queued stays queued.
    // Final: the dispatcher serves no more. Any thread.
    void stop() noexcept;
    bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

    // Polling. Stores in `*fd` a descriptor, owned by the dispatcher, that
    // is readable while events or work wait; from then on a polling thread
    // counts as watching the set. False when it cannot be made.
    bool setupPolling(int* fd) noexcept;
    // Runs every event and queued work that is pending on the calling
    // thread and returns without waiting for more; false before
    // setupPolling().
    bool servePending() noexcept;

    // Lingering. The tick's count, which only grows.
    uint64_t lingerTick() const noexcept { return linger_.count(); }
    // Puts `source` on the lingering list (the caller keeps it off twice).
    // False when memory is exhausted: no tick will look at it.
    [[nodiscard]] bool addLingering(std::weak_ptr<Source> source) noexcept {
        return linger_.add(std::move(source));
    }

    // Watching. Puts `source` on the watched list (the caller keeps it off
    // twice). False when memory is exhausted: no look will come.
    bool watch(std::weak_ptr<Source> source) noexcept;

    // What the peers of this dispatcher's connections hold.
    PeerLedger& ledger() noexcept { return ledger_; }

    // Parking. True when a serving thread may park: another waits in the
    // set.
    // Never on a polling thread.
    bool mayPark() const noexcept;
    // The descriptor a parked thread polls besides its socket; readable
    // when a parked thread is wanted back.
    int recallFd() const noexcept { return recall_.get(); }
    // The parked thread that polls recallFd() answers it: true when the
    // recall is its own to follow.
    bool takeRecall() noexcept;
    void parked(int delta) noexcept { parked_.fetch_add(delta); }

    // True on a thread inside serve().
    static bool onServingThread() noexcept;

  private:
    struct Slot {
        std::mutex lock;
        std::shared_ptr<Source> source;
        uint32_t generation = 0;
    };
    static constexpr uint32_t kSlotsPerChunk = 256;
    static constexpr uint32_t kMaxChunks = 4096;
    // The event data of the work wake-up; never a slot's.
    static constexpr uint64_t kWorkToken = ~uint64_t{0};

    // The event data of the lingering tick.
    static constexpr uint64_t kTickToken = ~uint64_t{0} - 1;
    // The event data of the watched list's timer.
    static constexpr uint64_t kWatchToken = ~uint64_t{0} - 2;
    // The event data of the stop descriptor.
    static constexpr uint64_t kStopToken = ~uint64_t{0} - 3;

    Slot* slotAt(uint32_t index) const noexcept;
    void handleEvent(const ::epoll_event& event) noexcept;
    // A thread waits in the set, or a polling thread will look at it.
    bool watched() const noexcept { return idle_.load() > 0 || polled_.load(); }
    std::shared_ptr<Source> sourceFor(uint64_t data) const noexcept;
    // Some thread should look at the queue: an idle one is woken, or the
    // starved hook asked for one.
    void wakeOne() noexcept;
    // A thread waits in the set, or one is added, or a parked one recalled.
    void ensureWatcher() noexcept;
    bool callStarvedHook() noexcept;
    void onWatchTick() noexcept;
    void setWatching(bool on) noexcept;
    static bool onChoreAsked(void* dispatcher, PeerLedger::Chore chore) noexcept;

    UniqueFd epoll_;
    UniqueFd workWake_;
    UniqueFd recall_;      // a semaphore eventfd
    UniqueFd watchTimer_;  // a timerfd
    // An eventfd that becomes readable for good once stopped: level
    // triggered, so that every thread in the set sees it.
    UniqueFd stop_;
    std::atomic<bool> stopped_{false};
    std::atomic<Slot*> chunks_[kMaxChunks] = {};
    std::mutex slotsLock_;  // adding and removing only
    std::vector<uint32_t> freeSlots_;
    uint32_t usedSlots_ = 0;

    WorkQueue work_;
    // Threads in epoll_wait, or about to be. Sequentially consistent with
    // the queue's runnable count (see serve()).
    std::atomic<size_t> idle_{0};
    // A wake-up was written and no thread has taken it yet.
    std::atomic<bool> wakePending_{false};
    std::atomic<size_t> parked_{0};

    // An epoll set holding only epoll_, so that a program that polls it
    // can neither change nor close the serving threads' set.
    std::mutex pollingLock_;
    UniqueFd polling_;
    std::atomic<bool> polled_{false};

    LingerTick linger_;

    // The same arrangement as the lingering tick's, for the watched list.
    std::mutex watchPass_;
    std::mutex watchLock_;
    std::vector<std::weak_ptr<Source>> watched_;
    bool watching_ = false;
    // Watch ticks left until the allocator is trimmed after a burst; the
    // timer runs meanwhile.
    int ticksToTrim_ = 0;

    PeerLedger ledger_;

    std::atomic<StarvedHook> starvedHook_{nullptr};
    std::atomic<void*> starvedCookie_{nullptr};
};

}  // namespace binder_host::socket
