#include "transport/socket/ExportTable.h"

#include <new>
#include <utility>

#include "binder/LocalBinder.h"
#include "transport/socket/TakeAllEntries.h"
#include "transport/socket/WireFormat.h"

namespace binder_host::socket {
namespace {

// Only local binders are exported; the check keeps a wrong entry harmless.
void notePeerHold(AIBinder* binder, bool added) noexcept {
    LocalBinder* local = binder->asLocal();
    if (local == nullptr) return;
    if (added) {
        local->peerHoldAdded();
    } else {
        local->peerHoldDropped();
    }
}

}  // namespace

uint32_t ExportTable::add(AIBinder* binder) noexcept {
    try {
        auto known = byBinder_.find(binder);
        if (known != byBinder_.end()) {
            ++byHandle_[known->second].count;
            return known->second;
        }
        // Handles are not reused while held; after 2^32 exports the counter
        // wraps and skips those still in use, and 0, which means none.
        uint32_t handle = nextHandle_;
        while (handle == kNoHandle || byHandle_.count(handle) != 0)
            ++handle;
        nextHandle_ = handle + 1;
        byBinder_.emplace(binder, handle);
        try {
            byHandle_.emplace(handle, Entry{Sp<AIBinder>(binder), 1});
        } catch (const std::bad_alloc&) {
            byBinder_.erase(binder);
            return kNoHandle;
        }
        notePeerHold(binder, true);
        return handle;
    } catch (const std::bad_alloc&) {
        return kNoHandle;
    }
}

Sp<AIBinder> ExportTable::find(uint32_t handle) const noexcept {
    auto found = byHandle_.find(handle);
    if (found == byHandle_.end()) return nullptr;
    return found->second.binder;
}

bool ExportTable::release(uint32_t handle, uint64_t count, Sp<AIBinder>* dropped) noexcept {
    auto found = byHandle_.find(handle);
    if (found == byHandle_.end() || found->second.count < count) return false;
    found->second.count -= count;
    if (found->second.count == 0) {
        *dropped = std::move(found->second.binder);
        byBinder_.erase(dropped->get());
        byHandle_.erase(found);
        notePeerHold(dropped->get(), false);
    }
    return true;
}

std::vector<Sp<AIBinder>> ExportTable::takeAll() noexcept {
    // Counted off before the entries go: without memory for the list they
    // go with the map.
    for (auto& [handle, entry] : byHandle_)
        notePeerHold(entry.binder.get(), false);
    std::vector<Sp<AIBinder>> all = takeAllEntries(byHandle_);
    byBinder_.clear();
    return all;
}

}  // namespace binder_host::socket
