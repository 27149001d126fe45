// The threads that serve incoming transactions: they wait in the transport's
// dispatcher.
//
// Before ABinderProcess_startThreadPool the runtime keeps one thread of its
// own, started with the first connection, so that a process that never
// starts the pool still answers the calls it receives (callbacks, loopback
// proxies) and learns of its peers' deaths. Once started, the pool adds a
// thread whenever work or a connection waits and no thread is free, up to
// the maximum count; threads that join with ABinderProcess_joinThreadPool
// serve in addition to those.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "transport/socket/Dispatcher.h"

namespace binder_host::process {

class ThreadPool {
  public:
    static constexpr uint32_t kDefaultMaxThreads = 15;

    // Installs itself as `dispatcher`'s starved hook; `dispatcher` must
    // outlive it.
    explicit ThreadPool(socket::Dispatcher& dispatcher) noexcept;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False, changing nothing, once the pool has started.
    bool setMaxThreadCount(uint32_t count) noexcept;
    // Later calls do nothing.
    void start() noexcept;
    // Serves on the calling thread; never returns.
    [[noreturn]] void join() noexcept;

    // Threads the pool has started.
    uint32_t threadCount() const noexcept;

  private:
    static bool onStarved(void* pool) noexcept;
    // Starts one more thread when the limit allows it; true when it did.
    bool grow() noexcept;

    socket::Dispatcher& dispatcher_;
    mutable std::mutex lock_;
    uint32_t maxThreads_ = kDefaultMaxThreads;
    bool started_ = false;
    uint32_t threads_ = 0;
    // Set once the pool is started and full: asked on every call that a
    // serving thread runs, so the answer is taken without the lock.
    std::atomic<bool> full_{false};
};

}  // namespace binder_host::process
