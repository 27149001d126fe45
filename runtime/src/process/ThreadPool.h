// The threads that serve incoming transactions: they serve where the
// transport's ServingThreads say (transport/ServingThreads.h).
//
// The count is the NDK's: ABinderProcess_startThreadPool starts one thread,
// and the pool adds a thread whenever work or a connection waits and no
// thread is free, up to the maximum count more (the count given to
// ABinderProcess_setThreadPoolMaxThreadCount counts only those added
// threads). Threads that join with ABinderProcess_joinThreadPool, or poll
// with ABinderProcess_handlePolledCommands, serve in addition to those.
// Nothing else serves: before the pool starts and with nobody joined, the
// process's incoming calls, death notices and releases wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "transport/ServingThreads.h"

namespace binder_host::process {

class ThreadPool {
  public:
    static constexpr uint32_t kDefaultMaxThreads = 15;

    // Installs itself as `serving`'s starved hook; `serving` must outlive
    // it.
    explicit ThreadPool(ServingThreads& serving) noexcept;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False, changing nothing, once the pool has started.
    bool setMaxThreadCount(uint32_t count) noexcept;
    // Later calls do nothing.
    void start() noexcept;
    bool isStarted() const noexcept;
    // Serves on the calling thread; never returns.
    [[noreturn]] void join() noexcept;
    // ABinderProcess_setupPolling and ABinderProcess_handlePolledCommands
    // (ServingThreads.h).
    bool setupPolling(int* fd) noexcept { return serving_.setupPolling(fd); }
    bool servePending() noexcept { return serving_.servePending(); }

    // Threads the pool has started.
    uint32_t threadCount() const noexcept;

  private:
    static bool onStarved(void* pool) noexcept;
    // Starts one more thread when the limit allows it; true when it did.
    bool grow() noexcept;

    ServingThreads& serving_;
    mutable std::mutex lock_;
    uint32_t maxThreads_ = kDefaultMaxThreads;
    bool started_ = false;
    uint32_t threads_ = 0;
    // Set while the pool cannot grow (not started, or full): asked on every
    // call that a serving thread runs, so the answer is taken without the
    // lock.
    std::atomic<bool> full_{true};
};

}  // namespace binder_host::process
