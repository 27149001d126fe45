// The one thread that waits on every socket of the transport: it reads what
// peers send, writes what could not be written at once, and accepts new
// connections. It never runs a transaction or any other code of the user's,
// so nothing a handler does can keep it from serving other connections.
#pragma once

#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

namespace binder_host::socket {

// Something the loop waits on. All its methods run on the loop's thread.
class EventSource {
  public:
    virtual ~EventSource() = default;
    // The descriptor to wait on and the events wanted now; a negative
    // descriptor waits on nothing this round (the source is still serviced).
    virtual int pollFd() const noexcept = 0;
    virtual short wantedEvents() noexcept = 0;
    // Called every round, with the events that arrived (possibly none).
    // False removes the source from the loop.
    virtual bool service(short events) noexcept = 0;
    // The longest the loop may wait before it calls service() again
    // (-1: until events arrive); asked after wantedEvents().
    virtual int timeoutMs() noexcept { return -1; }
};

class EventLoop {
  public:
    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Adds `source`; the loop holds it until its service() answers false.
    // Starts the thread on first use. False when the thread or its wake-up
    // descriptor cannot be made.
    bool add(std::shared_ptr<EventSource> source) noexcept;

    // Makes the loop go round soon: a source wants other events or has
    // something to do. Any thread.
    void wake() noexcept;

    // True on the loop's own thread.
    bool onLoopThread() const noexcept;

  private:
    bool startLocked() noexcept;
    void run() noexcept;
    void drainWake() noexcept;

    std::mutex lock_;
    bool started_ = false;
    UniqueFd wakeFd_;
    std::atomic<std::thread::id> loopThread_{};
    std::vector<std::shared_ptr<EventSource>> added_;  // handed to the loop next round
};

}  // namespace binder_host::socket
