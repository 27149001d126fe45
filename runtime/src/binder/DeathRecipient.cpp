/*
 * Keeps the binders that a death recipient is linked to, one weak reference per link, and delivers
 * the death callback. One mutex guards the list and the closed flag; the callback itself and the
 * release of a removed reference run outside it.
 */
#include "binder/DeathRecipient.h"

#include <algorithm>
#include <new>

namespace binder_host {

void DeathRecipient::notify(void* cookie) const noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
    }
    onBinderDied_(cookie);
}

binder_status_t DeathRecipient::addBinder(AIBinder* binder) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        binders_.emplace_back(binder);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

void DeathRecipient::removeBinder(const AIBinder* binder) noexcept {
    Wp<AIBinder> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A binder linked twice is listed twice: only the first match goes, so the other link
        // keeps its entry.
        auto found = std::find_if(
                binders_.begin(), binders_.end(),
                [binder](const Wp<AIBinder>& held) { return held.unsafeGet() == binder; });
        if (found == binders_.end()) return;
        removed = std::move(*found);
        binders_.erase(found);
    }
    // `removed` may hold the binder's last weak reference: it goes here,
    // outside the lock.
}

std::vector<Wp<AIBinder>> DeathRecipient::close() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    return std::move(binders_);
}

}  // namespace binder_host
