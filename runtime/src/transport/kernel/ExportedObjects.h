// The local binders this process has handed to the driver, by the id the
// driver knows each by (the ptr and cookie of its node; never an address,
// so nothing the driver sends back is dereferenced before it is found here).
//
// The driver tells the owner of a node when the node's strong and weak
// references first appear and last go (BR_ACQUIRE/BR_RELEASE,
// BR_INCREFS/BR_DECREFS). A binder is kept alive with a strong reference
// while the driver holds strong references, and also while a transaction
// that carries it is on its way (the driver may announce the node only
// after the sender's parcel is gone); it is remembered (weakly) while the
// driver holds weak references. The counts are signed: a release read by
// one thread may be handled before the acquire another thread read first.
//
// Lazy services: LocalBinder::peerHoldAdded()/peerHoldDropped() run when the
// driver's strong count goes from none to some and back (under this table's
// lock, as LocalBinder allows).
//
// Thread-safe. Nothing here drops a strong reference under its lock: what
// is let go is handed back as a Released, dropped by the caller.
#pragma once

#include <linux/android/binder.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "object/Sp.h"

namespace binder_host::kernel {

class ExportedObjects {
  public:
    // What a change let go of; dropped by the caller, outside its locks.
    struct Released {
        Sp<AIBinder> strong;
        Wp<AIBinder> weak;
    };

    // The id of the context manager's node: the driver makes it with ptr 0.
    static constexpr binder_uintptr_t kContextManagerId = 0;

    // The id `binder` (a local binder, held by the caller) travels by, counted
    // as one send on its way until sendDone(); 0 when memory is exhausted
    // (nothing counted then).
    [[nodiscard]] binder_uintptr_t startSend(AIBinder* binder) noexcept;
    // Ends one send of each id in `ids`.
    void sendDone(const std::vector<binder_uintptr_t>& ids,
                  std::vector<Released>* released) noexcept;

    // Makes `root` the binder of the context manager's node, kept for the
    // table's life. False when memory is exhausted.
    [[nodiscard]] bool setContextManager(AIBinder* root) noexcept;

    // The driver's BR_INCREFS/BR_ACQUIRE/BR_RELEASE/BR_DECREFS for the node
    // {ptr, cookie}. False (nothing changed) when no such node was exported.
    [[nodiscard]] bool addStrong(binder_uintptr_t ptr, binder_uintptr_t cookie) noexcept;
    [[nodiscard]] bool addWeak(binder_uintptr_t ptr, binder_uintptr_t cookie) noexcept;
    [[nodiscard]] bool dropStrong(binder_uintptr_t ptr, binder_uintptr_t cookie,
                                  Released* released) noexcept;
    [[nodiscard]] bool dropWeak(binder_uintptr_t ptr, binder_uintptr_t cookie,
                                Released* released) noexcept;

    // A strong reference to the binder of the node {ptr, cookie} while it
    // lives; null for a node never exported, or one whose binder is gone.
    Sp<AIBinder> find(binder_uintptr_t ptr, binder_uintptr_t cookie) const noexcept;

    // Entries kept, for tests and bounds.
    size_t size() const noexcept;

  private:
    struct Entry {
        Wp<AIBinder> binder;
        Sp<AIBinder> kept;  // while strong > 0 or sends > 0
        int64_t strong = 0;
        int64_t weak = 0;
        uint64_t sends = 0;
        bool permanent = false;
    };

    Entry* findLocked(binder_uintptr_t ptr, binder_uintptr_t cookie) noexcept;
    // Takes the kept reference or the entry away once nothing holds them.
    void settleLocked(binder_uintptr_t id, Entry& entry, Released* released) noexcept;

    mutable std::mutex lock_;
    std::unordered_map<binder_uintptr_t, Entry> byId_;
    std::unordered_map<const AIBinder*, binder_uintptr_t> idOf_;
    binder_uintptr_t nextId_ = 1;
};

}  // namespace binder_host::kernel
