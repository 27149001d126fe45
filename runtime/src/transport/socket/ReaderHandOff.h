// Which thread reads one connection, and how the reading passes between
// threads. No thread owns a connection: one at a time is its reader, and
// that is a thread waiting on it (for a reply, the handshake, room to send)
// or a serving thread that took its event. When the reader stops, the
// reading goes to a sleeping waiter (promoted: its own answer then costs it
// one wake-up), or back to the dispatcher.
//
// The reader sleeps either in recv() on the socket (a thread waiting for its
// reply, woken by the peer's bytes or by ReaderSignal) or in poll() on the
// socket and on a wake-up descriptor of its thread's; the others wake it so
// that it looks again (the connection broke, there is something to send,
// reading may go on).
//
// Not locked: the connection's lock guards it. Nothing here releases that
// lock; the waiters' condition variables are waited on by the connection.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <condition_variable>

namespace binder_host::socket {

class ReaderHandOff {
  public:
    // A thread waiting on the connection; it may be asked to read it.
    struct Waiter {
        std::condition_variable changed;
        bool sleeping = false;  // in changed.wait, so it can be asked to read
        bool forRoom = false;   // waits for the send queue to shrink
        Waiter* next = nullptr;
        Waiter* previous = nullptr;
    };

    // Who has the reading.
    enum class Reading {
        kNobody,    // free: the next thread that wants it takes it
        kReader,    // a thread reads
        kPromoted,  // a waiter was asked to read and has not answered yet
    };

    ReaderHandOff() noexcept = default;
    ReaderHandOff(const ReaderHandOff&) = delete;
    ReaderHandOff& operator=(const ReaderHandOff&) = delete;

    Reading reading() const noexcept {
        if (reading_) return Reading::kReader;
        return promoted_ != nullptr ? Reading::kPromoted : Reading::kNobody;
    }
    // Someone reads, or was asked to: nobody else may start.
    bool taken() const noexcept { return reading() != Reading::kNobody; }
    bool hasReader() const noexcept { return reading_; }
    bool isPromoted(const Waiter& waiter) const noexcept { return promoted_ == &waiter; }

    // The calling thread becomes the reader.
    void startReading() noexcept { reading_ = true; }
    void stopReading() noexcept { reading_ = false; }
    // A promotion is answered, or withdrawn.
    void clearPromotion() noexcept { promoted_ = nullptr; }
    // Asks a sleeping waiter other than `except` to read next. False when
    // none sleeps; nothing changes then.
    [[nodiscard]] bool promoteSleeper(const Waiter* except) noexcept;

    void addWaiter(Waiter& waiter) noexcept;
    void removeWaiter(Waiter& waiter) noexcept;
    bool hasWaiters() const noexcept { return waiters_ != nullptr; }
    // Every waiter looks again.
    void notifyAll() noexcept;
    // The waiters for send room look again.
    void notifyRoomWaiters() noexcept;

    // The reader is about to sleep in poll(), woken through `wakeFd` (-1
    // when it has none), for `events`.
    void readerSleeps(int wakeFd, short events) noexcept {
        readerWake_ = wakeFd;
        readerEvents_ = events;
    }
    // The reader, `thread`, is about to block in recv() for input only,
    // woken by ReaderSignal (which it has armed).
    void readerBlocks(pthread_t thread) noexcept {
        readerSleeps(-1, 0);
        blockedReader_ = thread;
        readerBlocked_ = true;
        signalSent_ = false;
    }
    // The reader is awake again. True when it was sent the signal, which it
    // must then wait for (ReaderSignal::disarm).
    bool readerWoke() noexcept {
        readerSleeps(-1, 0);
        readerBlocked_ = false;
        const bool sent = signalSent_;
        signalSent_ = false;
        return sent;
    }
    // The reader sleeps in poll() and will see the socket's room by itself.
    bool readerWatchesOutput() const noexcept;
    // A sleeping reader looks again; nothing when none sleeps.
    void wakeReader() noexcept;

    // The calling thread's wake-up descriptor, made on first use; -1 when
    // none can be made (the reader then looks again every while).
    static int threadWakeFd() noexcept;
    // Takes what was written to a wake-up descriptor.
    static void drainWake(int fd) noexcept;

  private:
    bool reading_ = false;
    Waiter* promoted_ = nullptr;
    Waiter* waiters_ = nullptr;  // every thread waiting on the connection
    int readerWake_ = -1;
    short readerEvents_ = 0;
    // One signal per blocking read is enough: it makes the read return.
    bool readerBlocked_ = false;
    bool signalSent_ = false;
    pthread_t blockedReader_{};
};

inline bool ReaderHandOff::promoteSleeper(const Waiter* except) noexcept {
    // Another thread that waits here reads next: its answer then costs it
    // one wake-up, not two.
    for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next) {
        if (waiter != except && waiter->sleeping) {
            promoted_ = waiter;
            waiter->changed.notify_one();
            return true;
        }
    }
    return false;
}

inline void ReaderHandOff::addWaiter(Waiter& waiter) noexcept {
    waiter.previous = nullptr;
    waiter.next = waiters_;
    if (waiters_ != nullptr) waiters_->previous = &waiter;
    waiters_ = &waiter;
}

inline void ReaderHandOff::removeWaiter(Waiter& waiter) noexcept {
    if (waiter.previous != nullptr) {
        waiter.previous->next = waiter.next;
    } else {
        waiters_ = waiter.next;
    }
    if (waiter.next != nullptr) waiter.next->previous = waiter.previous;
    waiter.next = nullptr;
    waiter.previous = nullptr;
}

inline void ReaderHandOff::notifyAll() noexcept {
    for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next)
        waiter->changed.notify_one();
}

inline void ReaderHandOff::notifyRoomWaiters() noexcept {
    for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next) {
        if (waiter->forRoom) waiter->changed.notify_one();
    }
}

inline bool ReaderHandOff::readerWatchesOutput() const noexcept {
    return (readerEvents_ & POLLOUT) != 0;
}

}  // namespace binder_host::socket
