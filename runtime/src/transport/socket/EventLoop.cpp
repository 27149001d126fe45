/*
 * Runs one poll loop on a detached thread and lets other threads hand it sources. add() starts the
 * thread on first use and queues the source in added_ under lock_, then wake() writes to an
 * eventfd so that a sleeping poll returns. Each round of run() moves the queue into a vector only
 * it touches, asks the sources what they wait for, polls, and services them. Sources are therefore
 * called without lock_ held.
 */
#include "transport/socket/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/TransportLog.h"

namespace binder_host::socket {

bool EventLoop::add(std::shared_ptr<EventSource> source) noexcept {
    {
        // The guard's block ends before wake(), which takes the same non-recursive mutex. Holding
        // it through startLocked() also makes the new thread wait in run() until this source is
        // queued.
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ && !startLocked()) return false;
        try {
            added_.push_back(std::move(source));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    wake();
    return true;
}

bool EventLoop::startLocked() noexcept {
    // Non-blocking, so that neither a write to a full counter nor a read of an empty one can stall
    // its thread.
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_) {
        logTransport("cannot make the transport's wake-up descriptor: %s", std::strerror(errno));
        return false;
    }
    try {
        std::thread thread([this] { run(); });
        loopThread_.store(thread.get_id(), std::memory_order_release);
        // The loop is process-wide and lives until the process ends.
        thread.detach();
    } catch (const std::system_error& error) {
        logTransport("cannot start the transport's thread: %s", error.what());
        // started_ is still false, so a later add() tries again with a new descriptor.
        wakeFd_.reset();
        return false;
    }
    started_ = true;
    return true;
}

void EventLoop::wake() noexcept {
    int fd;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) return;
        fd = wakeFd_.get();
    }
    const uint64_t one = 1;
    // A full counter already means "wake up".
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
}

bool EventLoop::onLoopThread() const noexcept {
    return std::this_thread::get_id() == loopThread_.load(std::memory_order_acquire);
}

// One read sets the eventfd's counter back to 0, so several wakes cost one round. Left unread, it
// would make each later poll return at once.
void EventLoop::drainWake() noexcept {
    uint64_t count = 0;
    ssize_t ignored = ::read(wakeFd_.get(), &count, sizeof count);
    (void)ignored;
}

void EventLoop::run() noexcept {
    // The starting thread stores the same id, perhaps later than this.
    loopThread_.store(std::this_thread::get_id(), std::memory_order_release);
    std::vector<std::shared_ptr<EventSource>> sources;
    std::vector<pollfd> fds;
    int wakeFd;
    {
        std::lock_guard<std::mutex> guard(lock_);
        wakeFd = wakeFd_.get();
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& source : added_)
                sources.push_back(std::move(source));
            added_.clear();
        }
        // Slot 0 is the wake-up descriptor, so source i has slot i + 1.
        fds.resize(sources.size() + 1);
        fds[0] = pollfd{wakeFd, POLLIN, 0};
        int timeout = -1;
        for (size_t i = 0; i < sources.size(); ++i) {
            const short wanted = sources[i]->wantedEvents();
            // poll reports errors and hang-ups even when no events are asked for; a descriptor of
            // -1 makes it skip the slot altogether.
            fds[i + 1] = pollfd{wanted != 0 ? sources[i]->pollFd() : -1, wanted, 0};
            const int wait = sources[i]->timeoutMs();
            // The shortest non-negative wait wins: answers of -1, 500 and 200 give 200.
            if (wait >= 0 && (timeout < 0 || wait < timeout)) timeout = wait;
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            logTransport("the transport's poll failed: %s", std::strerror(errno));
        }
        if (fds[0].revents != 0) drainWake();
        // Closes the gaps in order: if the second of three sources answers false, the third moves
        // to slot 1 and kept ends at 2.
        size_t kept = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            const short events = fds[i + 1].fd >= 0 ? fds[i + 1].revents : 0;
            if (sources[i]->service(events)) {
                if (kept != i) sources[kept] = std::move(sources[i]);
                ++kept;
            }
        }
        // A removed source may be the last owner of a connection; it goes
        // here, on this thread, holding no lock.
        sources.resize(kept);
    }
}

}  // namespace binder_host::socket
