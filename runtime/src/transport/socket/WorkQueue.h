// The incoming work of every connection that is not run on the thread that
// read it: one-way calls, calls that arrived behind another, releases and
// deaths.
//
// Fair: sources (connections) take turns, so a client that floods the queue
// delays others by at most one item of its own per turn. Ordered: work given
// an order key (the one-way calls to one binder) runs one item at a time, in
// the order pushed, whichever threads serve it.
//
// Queued items are linked through the items themselves, and the table
// entries of sources and keys that have drained are kept (at most
// kSpareEntries of each) for the next ones: in steady state pushing and
// taking allocate nothing.
//
// The queue owns no threads and wakes none; the Dispatcher decides who runs
// what it holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace binder_host::socket {

class WorkQueue {
  public:
    class Work {
      public:
        virtual ~Work() = default;
        virtual void run() noexcept = 0;
        // The item is done with, run or not, and dropped on this thread:
        // deleted, unless its kind keeps items for reuse.
        virtual void retire() noexcept { delete this; }

      private:
        friend class WorkQueue;
        // The queue's links, while it holds the item.
        Work* next_ = nullptr;
        const void* source_ = nullptr;
        const void* orderKey_ = nullptr;
    };

    // A taken item, with the key that its finish() must name.
    struct Taken {
        std::unique_ptr<Work> work;
        const void* orderKey = nullptr;
    };

    // Drained table entries kept, per table, for the next source or key.
    static constexpr size_t kSpareEntries = 32;

    WorkQueue() = default;
    ~WorkQueue();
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

    // Drops `work` (Work::retire()); nothing for null.
    static void retire(std::unique_ptr<Work> work) noexcept {
        if (work) work.release()->retire();
    }

    // Items that can be taken now. Sequentially consistent, so that a thread
    // that announces itself idle and then finds nothing cannot miss work
    // whose pusher then finds nobody idle.
    size_t runnable() const noexcept { return runnable_.load(); }

    // Drained entries kept for reuse, both tables together; for tests.
    size_t spareEntries() const noexcept;

  private:
    // Items linked through Work::next_, first in first out.
    struct Chain {
        Work* head = nullptr;
        Work* tail = nullptr;
        bool empty() const noexcept { return head == nullptr; }
        void append(Work* work) noexcept;
        Work* popFront() noexcept;
        // Every item, deleted.
        void destroyAll() noexcept;
    };
    // A source with runnable work, linked in the ring of turns.
    struct SourceQueue {
        Chain runnable;
        SourceQueue* nextTurn = nullptr;
        const void* source = nullptr;
    };
    using SourceTable = std::unordered_map<const void*, SourceQueue>;
    // Present while work of the key is runnable or running; holds the rest.
    using KeyTable = std::unordered_map<const void*, Chain>;

    // Throws std::bad_alloc, leaving the queue as it was.
    void makeRunnableLocked(Work* work);
    // The entry of `key` in `table`, made from a spare when there is one;
    // `*made` tells whether it is new. Throws std::bad_alloc.
    template <typename Table>
    typename Table::iterator entryLocked(Table& table,
                                         std::vector<typename Table::node_type>& spares,
                                         const void* key, bool* made);
    // Takes `entry` out of `table`, kept as a spare when there is room.
    template <typename Table>
    void dropEntryLocked(Table& table, std::vector<typename Table::node_type>& spares,
                         typename Table::iterator entry) noexcept;

    mutable std::mutex lock_;
    SourceTable bySource_;
    // The sources with runnable work, each once, in the order of their turns.
    SourceQueue* firstTurn_ = nullptr;
    SourceQueue* lastTurn_ = nullptr;
    KeyTable waitingByKey_;
    std::vector<SourceTable::node_type> spareSources_;
    std::vector<KeyTable::node_type> spareKeys_;
    std::atomic<size_t> runnable_{0};
};

}  // namespace binder_host::socket
