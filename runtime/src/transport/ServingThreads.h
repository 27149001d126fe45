// What the process layer's thread pool needs from a transport: where its
// threads serve, how a polling program serves, and how the pool learns that
// it should grow.
//
// A transport decides what a serving thread waits on (the socket transport:
// one epoll set of every connection and a work queue; a kernel transport:
// the driver's looper protocol). The pool decides how many threads there
// are, counted as on a device (process/ThreadPool.h), and starts them when
// the transport asks through the starved hook.
#pragma once

#include <cstdint>
#include <memory>

namespace binder_host {

// Work the process layer hands to a serving thread (a report that must run
// with no lock of the caller's held).
class ServingTask {
  public:
    virtual ~ServingTask() = default;
    virtual void run() noexcept = 0;
};

// How a thread came to serve, for a transport that tells its peer or its
// driver (a pool thread is one the transport may ask for; a joined thread
// is the program's own).
enum class ServingRole { kPoolThread, kJoinedThread };

class ServingThreads {
  public:
    // Called, with no lock of the transport's held, when work waits and no
    // serving thread is free. True when a thread was added.
    using StarvedHook = bool (*)(void* cookie);

    virtual ~ServingThreads() = default;

    // Set once, before any thread serves.
    virtual void setStarvedHook(StarvedHook hook, void* cookie) noexcept = 0;

    // The pool has started and will start at most `count` threads in all
    // (those it adds on demand and its first one). Called once.
    virtual void poolStarted(uint32_t count) noexcept { (void)count; }

    // Serves on the calling thread; never returns.
    [[noreturn]] virtual void serve(ServingRole role) noexcept = 0;

    // Polling. Stores in `*fd` a descriptor, owned by the transport, that is
    // readable while something waits to be served; from then on a polling
    // thread counts as serving. False when it cannot be made.
    virtual bool setupPolling(int* fd) noexcept = 0;
    // Serves everything pending on the calling thread and returns without
    // waiting for more; false before setupPolling().
    virtual bool servePending() noexcept = 0;

    // Runs `task` on a serving thread, after what is queued before it.
    // False (the task dropped) when memory is exhausted.
    virtual bool post(std::unique_ptr<ServingTask> task) noexcept = 0;
};

}  // namespace binder_host
