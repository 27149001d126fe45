#include "transport/socket/ReaderHandOff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "binder/CallingIdentity.h"

namespace binder_host::socket {
namespace {

// One per thread: a reader reads one connection at a time.
struct ThreadWake {
    int fd = -1;
    pid_t owner = 0;
    ~ThreadWake() {
        if (fd >= 0) ::close(fd);
    }
};
thread_local ThreadWake tWake;

}  // namespace

bool ReaderHandOff::promoteSleeper(const Waiter* except) noexcept {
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

void ReaderHandOff::addWaiter(Waiter& waiter) noexcept {
    waiter.previous = nullptr;
    waiter.next = waiters_;
    if (waiters_ != nullptr) waiters_->previous = &waiter;
    waiters_ = &waiter;
}

void ReaderHandOff::removeWaiter(Waiter& waiter) noexcept {
    if (waiter.previous != nullptr) {
        waiter.previous->next = waiter.next;
    } else {
        waiters_ = waiter.next;
    }
    if (waiter.next != nullptr) waiter.next->previous = waiter.previous;
    waiter.next = nullptr;
    waiter.previous = nullptr;
}

void ReaderHandOff::notifyAll() noexcept {
    for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next)
        waiter->changed.notify_one();
}

void ReaderHandOff::notifyRoomWaiters() noexcept {
    for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next) {
        if (waiter->forRoom) waiter->changed.notify_one();
    }
}

bool ReaderHandOff::readerWatchesOutput() const noexcept {
    return (readerEvents_ & POLLOUT) != 0;
}

void ReaderHandOff::wakeReader() noexcept {
    if (readerWake_ < 0) return;
    const uint64_t one = 1;
    ssize_t ignored = ::write(readerWake_, &one, sizeof one);
    (void)ignored;
}

int ReaderHandOff::threadWakeFd() noexcept {
    const pid_t self = processIdentity().pid;
    if (tWake.fd >= 0 && tWake.owner != self) {
        // Inherited by fork(): it is still the parent thread's too.
        ::close(tWake.fd);
        tWake.fd = -1;
    }
    if (tWake.fd < 0) {
        tWake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        tWake.owner = self;
    }
    return tWake.fd;
}

void ReaderHandOff::drainWake(int fd) noexcept {
    uint64_t count = 0;
    ssize_t ignored = ::read(fd, &count, sizeof count);
    (void)ignored;
}

}  // namespace binder_host::socket
