// The threads that serve incoming transactions: they run the transport's
// work queue.
//
// Before ABinderProcess_startThreadPool the runtime keeps one thread of its
// own, started when the first work arrives, so that a process that never
// starts the pool still answers the calls it receives (callbacks, loopback
// proxies). Once started, the pool adds a thread whenever work waits and no
// thread is free, up to the maximum count; threads that join with
// ABinderProcess_joinThreadPool serve in addition to those.
#pragma once

#include <cstdint>
#include <mutex>

#include "transport/socket/WorkQueue.h"

namespace binder_host::process {

class ThreadPool {
  public:
    static constexpr uint32_t kDefaultMaxThreads = 15;

    // Installs itself as `work`'s starved hook; `work` must outlive it.
    explicit ThreadPool(socket::WorkQueue& work) noexcept;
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
    static void onStarved(void* pool) noexcept;
    // Starts one more thread when the limit allows it.
    void grow() noexcept;

    socket::WorkQueue& work_;
    mutable std::mutex lock_;
    uint32_t maxThreads_ = kDefaultMaxThreads;
    bool started_ = false;
    uint32_t threads_ = 0;
};

}  // namespace binder_host::process
