#include "transport/socket/WorkQueue.h"

#include <new>
#include <utility>

namespace binder_host::socket {

void WorkQueue::setStarvedHook(StarvedHook hook, void* cookie) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    starvedHook_ = hook;
    starvedCookie_ = cookie;
}

size_t WorkQueue::idleThreads() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_;
}

bool WorkQueue::makeRunnableLocked(Entry entry) {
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
    ++runnable_;
    ready_.notify_one();
    // Threads already woken but not yet running count as idle until they
    // take their item, so compare with what is runnable, not with wake-ups.
    return runnable_ > idle_;
}

bool WorkQueue::push(std::unique_ptr<Work> work, const void* source,
                     const void* orderKey) noexcept {
    bool starved = false;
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
                starved = makeRunnableLocked(std::move(entry));
            } catch (const std::bad_alloc&) {
                waitingByKey_.erase(waiting);
                throw;
            }
        } else {
            starved = makeRunnableLocked(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (starved) callStarvedHook();
    return true;
}

bool WorkQueue::finishOrderedLocked(const void* orderKey) {
    auto waiting = waitingByKey_.find(orderKey);
    if (waiting == waitingByKey_.end()) return false;
    if (waiting->second.empty()) {
        waitingByKey_.erase(waiting);
        return false;
    }
    Entry next = std::move(waiting->second.front());
    waiting->second.pop_front();
    try {
        return makeRunnableLocked(std::move(next));
    } catch (const std::bad_alloc&) {
        // Nothing can run it now; the key must not stay blocked forever.
        waitingByKey_.erase(waiting);
        return false;
    }
}

WorkQueue::Entry WorkQueue::takeLocked(std::unique_lock<std::mutex>& lock) {
    ++idle_;
    ready_.wait(lock, [this] { return runnable_ > 0; });
    --idle_;
    const void* source = readySources_.front();
    readySources_.pop_front();
    auto queue = bySource_.find(source);
    Entry entry = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) {
        bySource_.erase(queue);
    } else {
        // Its turn is over; it goes to the back.
        readySources_.push_back(source);
    }
    --runnable_;
    return entry;
}

void WorkQueue::serve() noexcept {
    const void* finishedKey = nullptr;
    for (;;) {
        Entry entry;
        bool starved = false;
        {
            std::unique_lock<std::mutex> lock(lock_);
            // This thread takes an item itself right away, so the one it
            // may have just released does not starve unless more wait.
            if (finishedKey != nullptr) {
                starved = finishOrderedLocked(finishedKey) && runnable_ > idle_ + 1;
            }
            entry = takeLocked(lock);
        }
        if (starved) callStarvedHook();
        entry.work->run();
        // The work may hold the last references to binders: they go here,
        // before the next item and outside the lock.
        entry.work.reset();
        finishedKey = entry.orderKey;
    }
}

void WorkQueue::callStarvedHook() noexcept {
    StarvedHook hook;
    void* cookie;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hook = starvedHook_;
        cookie = starvedCookie_;
    }
    if (hook != nullptr) hook(cookie);
}

}  // namespace binder_host::socket
