// The peer's objects this process holds, by the peer's handles, with the
// number of references received for each: what a release frame gives back.
// Not locked: its connection's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "object/Sp.h"
#include "transport/RemoteBinder.h"

namespace binder_host::socket {

class ImportTable {
  public:
    // One more reference to the peer's `handle` has arrived. Answers the
    // handle's live remote binder, made (holding `transport`) when there is
    // none; null when memory is exhausted.
    //
    // A binder whose last strong reference is going but which has not yet
    // called forget() is replaced; the references it had received are then
    // in `*releaseNow`, to be given back to the peer at once, and the table's
    // weak reference to it in `*dropped`, to be released outside the
    // caller's locks.
    Sp<RemoteBinder> receive(uint32_t handle, Stability stability,
                             const std::shared_ptr<Transport>& transport, uint64_t* releaseNow,
                             Wp<RemoteBinder>* dropped) noexcept;

    // `binder`'s last strong reference has gone: answers the references to
    // give back to the peer, or 0 when `binder` was already replaced.
    uint64_t forget(uint32_t handle, const RemoteBinder& binder,
                    Wp<RemoteBinder>* dropped) noexcept;

    // The peer's `handle`, held by `from`, is from now on held by `to` (one
    // binder standing for the object on several connections); the count of
    // references received stays. False, changing nothing, when `from` does
    // not hold it. `*dropped` gets the weak reference to `from`, to be
    // released outside the caller's locks.
    bool rebind(uint32_t handle, const RemoteBinder& from, RemoteBinder* to,
                Wp<RemoteBinder>* dropped) noexcept;

    // Empties the table (the peer is gone), handing back its weak references.
    std::vector<Wp<RemoteBinder>> takeAll() noexcept;

    bool empty() const noexcept { return byHandle_.empty(); }

  private:
    struct Entry {
        Wp<RemoteBinder> binder;
        uint64_t count = 0;
    };

    std::unordered_map<uint32_t, Entry> byHandle_;
};

}  // namespace binder_host::socket
