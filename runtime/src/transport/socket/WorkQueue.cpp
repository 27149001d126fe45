#include "transport/socket/WorkQueue.h"

#include <new>
#include <utility>

namespace binder_host::socket {

void WorkQueue::makeRunnableLocked(Entry entry) {
    std::deque<Entry>& queue = bySource_[entry.source];
    const bool wasEmpty = queue.empty();
    queue.push_back(std::move(entry));
    if (wasEmpty) {
        try {
            readySources_.push_back(queue.back().source);
        } catch (const std::bad_alloc&) {
            queue.pop_back();
            throw;
        }
    }
    runnable_.fetch_add(1);
}

bool WorkQueue::push(std::unique_ptr<Work> work, const void* source, const void* orderKey,
                     bool* runnable) noexcept {
    *runnable = false;
    try {
        std::lock_guard<std::mutex> guard(lock_);
        Entry entry{std::move(work), source, orderKey};
        if (orderKey != nullptr) {
            auto [waiting, first] = waitingByKey_.try_emplace(orderKey);
            if (!first) {
                waiting->second.push_back(std::move(entry));
                return true;
            }
            try {
                makeRunnableLocked(std::move(entry));
            } catch (const std::bad_alloc&) {
                waitingByKey_.erase(waiting);
                throw;
            }
        } else {
            makeRunnableLocked(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    *runnable = true;
    return true;
}

WorkQueue::Taken WorkQueue::take() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (readySources_.empty()) return Taken{};
    const void* source = readySources_.front();
    auto queue = bySource_.find(source);
    Entry entry = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) {
        bySource_.erase(queue);
        readySources_.pop_front();
    } else {
        // Its turn is over; it goes to the back. Without memory for that it
        // keeps its place, which is unfair but loses nothing.
        try {
            readySources_.push_back(source);
            readySources_.pop_front();
        } catch (const std::bad_alloc&) {
        }
    }
    runnable_.fetch_sub(1);
    return Taken{std::move(entry.work), entry.orderKey};
}

void WorkQueue::finish(const void* orderKey) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    auto waiting = waitingByKey_.find(orderKey);
    if (waiting == waitingByKey_.end()) return;
    if (waiting->second.empty()) {
        waitingByKey_.erase(waiting);
        return;
    }
    Entry next = std::move(waiting->second.front());
    waiting->second.pop_front();
    try {
        makeRunnableLocked(std::move(next));
    } catch (const std::bad_alloc&) {
        // Nothing can run it now; the key must not stay blocked forever.
        waitingByKey_.erase(waiting);
    }
}

}  // namespace binder_host::socket
