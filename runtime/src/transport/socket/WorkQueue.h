// The incoming work of every connection, waiting for a serving thread.
//
// Fair: sources (connections) take turns, so a client that floods the queue
// delays others by at most one item of its own per turn. Ordered: work given
// an order key (the one-way calls to one binder) runs one item at a time, in
// the order pushed, whichever threads serve it.
//
// The queue owns no threads. Serving threads call serve(); when runnable
// work waits and no serving thread is free, the starved hook is called so
// that the owner of the threads can add one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace binder_host::socket {

class WorkQueue {
  public:
    class Work {
      public:
        virtual ~Work() = default;
        virtual void run() noexcept = 0;
    };

    // Called without the queue's lock, on the thread that pushed.
    using StarvedHook = void (*)(void* cookie);

    WorkQueue() = default;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Set once, before work is pushed.
    void setStarvedHook(StarvedHook hook, void* cookie) noexcept;

    // Queues `work` of `source`. A non-null `orderKey` runs it after every
    // earlier work of the same key has finished. False when memory is
    // exhausted; `work` is then destroyed.
    bool push(std::unique_ptr<Work> work, const void* source, const void* orderKey) noexcept;

    // Runs work on the calling thread; never returns.
    [[noreturn]] void serve() noexcept;

    // Threads waiting in serve() for work; for tests and the pool.
    size_t idleThreads() const noexcept;

  private:
    struct Entry {
        std::unique_ptr<Work> work;
        const void* source = nullptr;
        const void* orderKey = nullptr;
    };

    // Both answer whether the starved hook is due.
    bool makeRunnableLocked(Entry entry);
    bool finishOrderedLocked(const void* orderKey);
    Entry takeLocked(std::unique_lock<std::mutex>& lock);
    void callStarvedHook() noexcept;

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::unordered_map<const void*, std::deque<Entry>> bySource_;
    std::deque<const void*> readySources_;  // each source with runnable work, once
    // Present while work of the key is runnable or running; holds the rest.
    std::unordered_map<const void*, std::deque<Entry>> waitingByKey_;
    size_t runnable_ = 0;
    size_t idle_ = 0;
    StarvedHook starvedHook_ = nullptr;
    void* starvedCookie_ = nullptr;
};

}  // namespace binder_host::socket
