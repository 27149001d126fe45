// The incoming work of every connection that is not run on the thread that
// read it: one-way calls, calls that arrived behind another, releases and
// deaths.
//
// Fair: sources (connections) take turns, so a client that floods the queue
// delays others by at most one item of its own per turn. Ordered: work given
// an order key (the one-way calls to one binder) runs one item at a time, in
// the order pushed, whichever threads serve it.
//
// The queue owns no threads and wakes none; the Dispatcher decides who runs
// what it holds.
#pragma once

#include <atomic>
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

    // A taken item, with the key that its finish() must name.
    struct Taken {
        std::unique_ptr<Work> work;
        const void* orderKey = nullptr;
    };

    WorkQueue() = default;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues `work` of `source`. A non-null `orderKey` runs it after every
    // earlier work of the same key has finished. `*runnable` tells whether it
    // can be taken now. False when memory is exhausted; `work` is then
    // destroyed.
    bool push(std::unique_ptr<Work> work, const void* source, const void* orderKey,
              bool* runnable) noexcept;

    // The next runnable item, sources taking turns; empty when none is.
    Taken take() noexcept;

    // The item of `orderKey` that was taken has run: the next of its key, if
    // any, becomes runnable.
    void finish(const void* orderKey) noexcept;

    // Items that can be taken now. Sequentially consistent, so that a thread
    // that announces itself idle and then finds nothing cannot miss work
    // whose pusher then finds nobody idle.
    size_t runnable() const noexcept { return runnable_.load(); }

  private:
    struct Entry {
        std::unique_ptr<Work> work;
        const void* source = nullptr;
        const void* orderKey = nullptr;
    };

    void makeRunnableLocked(Entry entry);

    mutable std::mutex lock_;
    std::unordered_map<const void*, std::deque<Entry>> bySource_;
    std::deque<const void*> readySources_;  // each source with runnable work, once
    // Present while work of the key is runnable or running; holds the rest.
    std::unordered_map<const void*, std::deque<Entry>> waitingByKey_;
    std::atomic<size_t> runnable_{0};
};

}  // namespace binder_host::socket
