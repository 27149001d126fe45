/*
 * Keeps a weak reference and a count of arrivals for each peer handle. receive() adds to the count
 * or starts it afresh, rebind() swaps the binder under it, and forget() and takeAll() remove
 * entries. Displaced weak references are moved out to the caller.
 */
#include "transport/socket/ImportTable.h"

#include <new>
#include <utility>

#include "transport/socket/TakeAllEntries.h"

namespace binder_host::socket {

Sp<RemoteBinder> ImportTable::receive(uint32_t handle, Stability stability,
                                      const std::shared_ptr<Transport>& transport,
                                      uint64_t* releaseNow, Wp<RemoteBinder>* dropped) noexcept {
    *releaseNow = 0;
    auto found = byHandle_.find(handle);
    if (found != byHandle_.end()) {
        // An entry can outlast its binder's strong references, so finding one is not enough: when
        // promote() fails, the binder is replaced below.
        if (Sp<RemoteBinder> live = found->second.binder.promote()) {
            ++found->second.count;
            return live;
        }
    } else {
        // The entry comes first: a binder made without one could not be
        // dropped here, under the caller's lock, without calling back in.
        try {
            found = byHandle_.emplace(handle, Entry{}).first;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    Sp<RemoteBinder> made = RemoteBinder::make(transport, handle, stability);
    if (!made) {
        // Only the entry emplaced above has count 0; an older one stays, so that forget() can
        // still answer its count.
        if (found->second.count == 0) byHandle_.erase(found);
        return nullptr;
    }
    *releaseNow = found->second.count;
    *dropped = std::move(found->second.binder);
    found->second.binder = Wp<RemoteBinder>(made.get());
    // If the old binder had received 3 references, *releaseNow is 3 and the new binder starts at
    // 1.
    found->second.count = 1;
    return made;
}

uint64_t ImportTable::forget(uint32_t handle, const RemoteBinder& binder,
                             Wp<RemoteBinder>* dropped) noexcept {
    auto found = byHandle_.find(handle);
    // A late forget() from a replaced binder fails this address check, so its references are not
    // given back twice.
    if (found == byHandle_.end() || found->second.binder.unsafeGet() != &binder) return 0;
    const uint64_t count = found->second.count;
    *dropped = std::move(found->second.binder);
    byHandle_.erase(found);
    return count;
}

bool ImportTable::rebind(uint32_t handle, const RemoteBinder& from, RemoteBinder* to,
                         Wp<RemoteBinder>* dropped) noexcept {
    auto found = byHandle_.find(handle);
    if (found == byHandle_.end() || found->second.binder.unsafeGet() != &from) return false;
    *dropped = std::move(found->second.binder);
    found->second.binder = Wp<RemoteBinder>(to);
    return true;
}

std::vector<Wp<RemoteBinder>> ImportTable::takeAll() noexcept {
    return takeAllEntries(byHandle_);
}

}  // namespace binder_host::socket
