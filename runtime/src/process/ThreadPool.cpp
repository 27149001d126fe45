#include "process/ThreadPool.h"

#include <system_error>
#include <thread>

#include "base/TransportLog.h"
#include "status/Fatal.h"

namespace binder_host::process {

ThreadPool::ThreadPool(ServingThreads& serving) noexcept : serving_(serving) {
    serving_.setStarvedHook(&ThreadPool::onStarved, this);
}

bool ThreadPool::setMaxThreadCount(uint32_t count) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return false;
    maxThreads_ = count;
    return true;
}

void ThreadPool::start() noexcept {
    uint32_t limit = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
        full_.store(false, std::memory_order_release);
        // The first thread and the ones added on demand; a count of
        // UINT32_MAX leaves no more room to tell.
        limit = maxThreads_ == UINT32_MAX ? UINT32_MAX : maxThreads_ + 1;
    }
    serving_.poolStarted(limit);
    grow();
}

bool ThreadPool::isStarted() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

void ThreadPool::join() noexcept {
    serving_.serve(ServingRole::kJoinedThread);
    // A virtual call carries no promise that it never returns.
    fatal("binder runtime: a serving thread returned");
}

uint32_t ThreadPool::threadCount() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
}

bool ThreadPool::onStarved(void* pool) noexcept {
    return static_cast<ThreadPool*>(pool)->grow();
}

bool ThreadPool::grow() noexcept {
    if (full_.load(std::memory_order_acquire)) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The thread startThreadPool starts, and the ones added on demand.
        // Computed in 64 bits: the count a program gives may be UINT32_MAX.
        const uint64_t limit = started_ ? uint64_t{maxThreads_} + 1 : 0;
        if (threads_ >= limit) return false;
        ++threads_;
        if (threads_ >= limit) full_.store(true, std::memory_order_release);
    }
    try {
        // Pool threads live as long as the process.
        std::thread([this] { serving_.serve(ServingRole::kPoolThread); }).detach();
    } catch (const std::system_error& error) {
        logTransport("cannot start a binder thread: %s", error.what());
        std::lock_guard<std::mutex> guard(lock_);
        --threads_;
        full_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

}  // namespace binder_host::process
