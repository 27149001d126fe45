#include "process/ThreadPool.h"

#include <system_error>
#include <thread>

#include "base/TransportLog.h"

namespace binder_host::process {

ThreadPool::ThreadPool(socket::Dispatcher& dispatcher) noexcept : dispatcher_(dispatcher) {
    dispatcher_.setStarvedHook(&ThreadPool::onStarved, this);
}

bool ThreadPool::setMaxThreadCount(uint32_t count) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return false;
    maxThreads_ = count;
    return true;
}

void ThreadPool::start() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
        full_.store(false, std::memory_order_release);
    }
    grow();
}

bool ThreadPool::isStarted() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

void ThreadPool::join() noexcept {
    dispatcher_.serve();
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
        std::thread([this] { dispatcher_.serve(); }).detach();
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
