/*
 * Keeps two maps in step under one lock: byId_ holds the entries, and idOf_ leads from a binder's
 * address back to its id so that a repeated send reuses it. Three counts decide an entry's fate:
 * sends still on their way, and the driver's strong and weak references. startSend() and the add
 * methods raise them; sendDone() and the drop methods lower them and then run settleLocked(),
 * which moves what is no longer needed into a Released for the caller to destroy after the lock is
 * gone.
 */
#include "transport/kernel/ExportedObjects.h"

#include <new>
#include <utility>

#include "binder/LocalBinder.h"

namespace binder_host::kernel {
namespace {

void holdChanged(AIBinder* binder, bool held) noexcept {
    if (LocalBinder* local = binder->asLocal()) {
        if (held) {
            local->peerHoldAdded();
        } else {
            local->peerHoldDropped();
        }
    }
}

}  // namespace

// Ids start at 1, so the 0 returned on exhausted memory can't be mistaken for an ordinary entry; 0
// is also the context manager's id.
binder_uintptr_t ExportedObjects::startSend(AIBinder* binder) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        auto known = idOf_.find(binder);
        if (known != idOf_.end()) {
            Entry& entry = byId_.at(known->second);
            // An entry the driver holds only weakly has no kept reference, so a new send must take
            // one again.
            if (!entry.kept) entry.kept = Sp<AIBinder>(binder);
            ++entry.sends;
            return known->second;
        }
        const binder_uintptr_t id = nextId_;
        Entry entry;
        entry.binder = Wp<AIBinder>(binder);
        entry.kept = Sp<AIBinder>(binder);
        entry.sends = 1;
        idOf_.emplace(binder, id);
        try {
            byId_.emplace(id, std::move(entry));
        } catch (const std::bad_alloc&) {
            // Undoes the first insert. An id left in idOf_ without its entry would make at() above
            // throw std::out_of_range on the next send, which this noexcept function doesn't
            // catch.
            idOf_.erase(binder);
            throw;
        }
        ++nextId_;
        return id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void ExportedObjects::sendDone(const std::vector<binder_uintptr_t>& ids,
                               std::vector<Released>* released) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    for (binder_uintptr_t id : ids) {
        auto found = byId_.find(id);
        // An id listed twice ends two sends. The context manager's entry never counts sends, so it
        // is passed over here.
        if (found == byId_.end() || found->second.sends == 0) continue;
        --found->second.sends;
        Released let;
        settleLocked(id, found->second, &let);
        if (let.strong || let.weak.unsafeGet() != nullptr) {
            try {
                released->push_back(std::move(let));
            } catch (const std::bad_alloc&) {
                // Dropped under the lock after all: a binder only ever
                // drops its own state, never this table's.
            }
        }
    }
}

bool ExportedObjects::setContextManager(AIBinder* root) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        Entry entry;
        entry.binder = Wp<AIBinder>(root);
        entry.kept = Sp<AIBinder>(root);
        entry.permanent = true;
        byId_[kContextManagerId] = std::move(entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ExportedObjects::Entry* ExportedObjects::findLocked(binder_uintptr_t ptr,
                                                    binder_uintptr_t cookie) noexcept {
    // The node's ptr and cookie are both the id; a pair that differs was
    // never handed out.
    if (ptr != cookie) return nullptr;
    auto found = byId_.find(ptr);
    return found == byId_.end() ? nullptr : &found->second;
}

// Example: a send gives sends 1, and the driver then adds one weak and one strong reference.
// sendDone() releases nothing, as strong is 1; the last dropStrong() gives up kept; the last
// dropWeak() erases the entry. After that erase `entry` dangles, so callers must not touch it once
// this returns.
void ExportedObjects::settleLocked(binder_uintptr_t id, Entry& entry, Released* released) noexcept {
    if (entry.permanent) return;
    if (entry.strong <= 0 && entry.sends == 0 && entry.kept)
        released->strong = std::move(entry.kept);
    // Counts below zero wait for the acquire another thread is handling.
    if (entry.strong == 0 && entry.weak == 0 && entry.sends == 0) {
        released->weak = std::move(entry.binder);
        idOf_.erase(released->weak.unsafeGet());
        byId_.erase(id);
    }
}

bool ExportedObjects::addStrong(binder_uintptr_t ptr, binder_uintptr_t cookie) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    Entry* entry = findLocked(ptr, cookie);
    if (entry == nullptr) return false;
    if (++entry->strong == 1) {
        // A node announced strong is one whose binder lives: a send or an
        // earlier strong count kept it, or it is the context manager's.
        if (!entry->kept) entry->kept = entry->binder.promote();
        if (entry->kept) holdChanged(entry->kept.get(), true);
    }
    return true;
}

bool ExportedObjects::addWeak(binder_uintptr_t ptr, binder_uintptr_t cookie) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    Entry* entry = findLocked(ptr, cookie);
    if (entry == nullptr) return false;
    ++entry->weak;
    return true;
}

bool ExportedObjects::dropStrong(binder_uintptr_t ptr, binder_uintptr_t cookie,
                                 Released* released) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    Entry* entry = findLocked(ptr, cookie);
    if (entry == nullptr) return false;
    // Must come before settleLocked(), which may move kept out: kept is what proves that the
    // unsafeGet() pointer still names a live binder. A count going from 0 to -1 reports nothing.
    if (--entry->strong == 0) {
        if (AIBinder* binder = entry->binder.unsafeGet(); binder != nullptr && entry->kept) {
            holdChanged(binder, false);
        }
    }
    settleLocked(ptr, *entry, released);
    return true;
}

bool ExportedObjects::dropWeak(binder_uintptr_t ptr, binder_uintptr_t cookie,
                               Released* released) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    Entry* entry = findLocked(ptr, cookie);
    if (entry == nullptr) return false;
    --entry->weak;
    settleLocked(ptr, *entry, released);
    return true;
}

// The reference is taken under the lock, so a concurrent drop can't let the binder go in between.
// An entry with only weak references left is promoted, which gives null once the binder has died.
Sp<AIBinder> ExportedObjects::find(binder_uintptr_t ptr, binder_uintptr_t cookie) const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (ptr != cookie) return nullptr;
    auto found = byId_.find(ptr);
    if (found == byId_.end()) return nullptr;
    if (found->second.kept) return found->second.kept;
    return found->second.binder.promote();
}

size_t ExportedObjects::size() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return byId_.size();
}

}  // namespace binder_host::kernel
