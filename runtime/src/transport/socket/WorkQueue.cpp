/*
 * Sorts incoming work into two tables guarded by one lock: bySource_ holds what can be taken now,
 * waitingByKey_ what waits behind earlier work of its order key. push() files an item in one of
 * them, take() serves the source at the front of a ring and sends it to the back if it has more,
 * and finish() moves the next waiting item of a key over to its source. Each taken item with a
 * non-null key needs its finish() call after running, or later work of that key stays waiting.
 */
#include "transport/socket/WorkQueue.h"

#include <new>
#include <utility>

namespace binder_host::socket {

void WorkQueue::Chain::append(Work* work) noexcept {
    work->next_ = nullptr;
    if (tail == nullptr) {
        head = work;
    } else {
        tail->next_ = work;
    }
    tail = work;
}

WorkQueue::Work* WorkQueue::Chain::popFront() noexcept {
    // The chain must not be empty: head is dereferenced unchecked.
    Work* work = head;
    head = work->next_;
    if (head == nullptr) tail = nullptr;
    work->next_ = nullptr;
    return work;
}

void WorkQueue::Chain::destroyAll() noexcept {
    while (!empty())
        delete popFront();
}

WorkQueue::~WorkQueue() {
    // Takes no lock, so no other thread may still use the queue. Items are deleted directly,
    // without retire().
    for (auto& [source, queue] : bySource_)
        queue.runnable.destroyAll();
    for (auto& [key, waiting] : waitingByKey_)
        waiting.destroyAll();
}

template <typename Table>
typename Table::iterator WorkQueue::entryLocked(Table& table,
                                                std::vector<typename Table::node_type>& spares,
                                                const void* key, bool* made) {
    auto found = table.find(key);
    *made = found == table.end();
    if (!*made) return found;
    if (spares.empty()) return table.try_emplace(key).first;
    typename Table::node_type node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    // A spare can still carry the pointers of its former use, so it is cleared before it goes back
    // in.
    node.mapped() = {};
    // Only a growing bucket array can fail here; the node then goes.
    return table.insert(std::move(node)).position;
}

template <typename Table>
void WorkQueue::dropEntryLocked(Table& table, std::vector<typename Table::node_type>& spares,
                                typename Table::iterator entry) noexcept {
    if (spares.size() < kSpareEntries) {
        try {
            // Reserved whole at once, so that keeping an entry never
            // allocates afterwards.
            if (spares.capacity() < kSpareEntries) spares.reserve(kSpareEntries);
            spares.push_back(table.extract(entry));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    // Reached with 32 spares already kept or after a failed reserve, which comes before extract,
    // so the entry is still in the table.
    table.erase(entry);
}

void WorkQueue::makeRunnableLocked(Work* work) {
    bool made = false;
    // The only step that can throw, ahead of any change to links or count. The ring may point into
    // the table because unordered_map never moves its elements when it grows.
    SourceQueue& queue = entryLocked(bySource_, spareSources_, work->source_, &made)->second;
    if (made) {
        // A source with runnable work waits for its turn at the back.
        queue.source = work->source_;
        queue.nextTurn = nullptr;
        if (lastTurn_ == nullptr) {
            firstTurn_ = &queue;
        } else {
            lastTurn_->nextTurn = &queue;
        }
        lastTurn_ = &queue;
    }
    queue.runnable.append(work);
    runnable_.fetch_add(1);
}

bool WorkQueue::push(std::unique_ptr<Work> work, const void* source, const void* orderKey,
                     bool* runnable) noexcept {
    *runnable = false;
    Work* item = work.release();
    item->next_ = nullptr;
    item->source_ = source;
    item->orderKey_ = orderKey;
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (orderKey != nullptr) {
            bool first = false;
            auto waiting = entryLocked(waitingByKey_, spareKeys_, orderKey, &first);
            // An entry, even with an empty chain, means the key is busy. Pushing A, B, C under one
            // key makes A runnable and chains B and C, with *runnable left false for both.
            if (!first) {
                waiting->second.append(item);
                return true;
            }
            try {
                makeRunnableLocked(item);
            } catch (const std::bad_alloc&) {
                // Left in place, the new entry would make later pushes of this key wait for a
                // finish() that never comes.
                dropEntryLocked(waitingByKey_, spareKeys_, waiting);
                throw;
            }
        } else {
            makeRunnableLocked(item);
        }
    } catch (const std::bad_alloc&) {
        // Outside the lock: dropping it may release binders.
        item->retire();
        return false;
    }
    *runnable = true;
    return true;
}

WorkQueue::Taken WorkQueue::take() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    SourceQueue* queue = firstTurn_;
    if (queue == nullptr) return Taken{};
    Work* work = queue->runnable.popFront();
    // With X holding two items and Y one, successive takes give X1, Y1, X2.
    firstTurn_ = queue->nextTurn;
    if (firstTurn_ == nullptr) lastTurn_ = nullptr;
    queue->nextTurn = nullptr;
    if (queue->runnable.empty()) {
        dropEntryLocked(bySource_, spareSources_, bySource_.find(queue->source));
    } else {
        // Its turn is over; it goes to the back.
        if (lastTurn_ == nullptr) {
            firstTurn_ = queue;
        } else {
            lastTurn_->nextTurn = queue;
        }
        lastTurn_ = queue;
    }
    runnable_.fetch_sub(1);
    return Taken{std::unique_ptr<Work>(work), work->orderKey_};
}

void WorkQueue::finish(const void* orderKey) noexcept {
    Chain abandoned;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto waiting = waitingByKey_.find(orderKey);
        // A null key ends here too, as push() never files one.
        if (waiting == waitingByKey_.end()) return;
        if (waiting->second.empty()) {
            dropEntryLocked(waitingByKey_, spareKeys_, waiting);
            return;
        }
        Work* next = waiting->second.popFront();
        try {
            // The key's entry stays, even if its chain is now empty, to mark this item as the busy
            // one.
            makeRunnableLocked(next);
            return;
        } catch (const std::bad_alloc&) {
            // Nothing can run it now; the key must not stay blocked forever.
            abandoned = waiting->second;
            // The popped item goes back in front, so items are retired in push order; if it was
            // the last, it is also the tail.
            abandoned.tail = abandoned.tail == nullptr ? next : abandoned.tail;
            next->next_ = abandoned.head;
            abandoned.head = next;
            dropEntryLocked(waitingByKey_, spareKeys_, waiting);
        }
    }
    // Outside the lock: dropping them may release binders.
    while (!abandoned.empty())
        abandoned.popFront()->retire();
}

size_t WorkQueue::spareEntries() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return spareSources_.size() + spareKeys_.size();
}

}  // namespace binder_host::socket
