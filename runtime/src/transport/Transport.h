// The seam between the runtime core and a transport: one Transport object
// per connection to a peer process. The core knows nothing of how bytes
// travel; a Unix-socket transport implements this today, a kernel-driver one
// can later implement it the same way.
//
// What each side does:
// - Outgoing: a RemoteBinder (RemoteBinder.h) stands for an object of the
//   peer, named by a handle the transport chose. AIBinder_transact on it ends
//   in Transport::transact(). The transport turns the request's side table
//   (AParcel::objects()) into its own wire entries: a LocalBinder is exported
//   (kept alive while the peer holds it), a RemoteBinder of this same
//   transport goes home as its handle (also one of a transport that this
//   connection is part of, see handleOn()), and a RemoteBinder of any other
//   transport cannot travel (STATUS_INVALID_OPERATION, nothing sent).
// - Incoming parcels (a request served here, or a reply): the transport
//   fills an AParcel with AParcel::setData() and rebuilds its side table with
//   AParcel::attachBinder(), using its exported LocalBinder for a handle that
//   comes home and RemoteBinder::make() (or a live one it already has for
//   that handle, promoted from a Wp) for a handle of the peer.
// - Incoming calls: the transport finds its exported LocalBinder and calls
//   dispatchTransaction() (binder/Dispatch.h) with the peer's credentials as
//   the caller; the result and the reply go back to the peer.
// - Releases: when a RemoteBinder's last strong reference goes, the core
//   calls releaseHandle() so the transport can tell the peer.
// - Death: when the connection breaks, the transport calls
//   RemoteBinder::onTransportDead() on each of its live remote binders; from
//   then on transact() must answer STATUS_DEAD_OBJECT without blocking.
//
// Locks: the core may call into the transport from any thread, also from a
// callback that the transport itself is running (nested calls), and may drop
// binder references, which can call releaseHandle(). A transport must not
// hold its own locks while it drops a strong reference or calls into the
// core (dispatchTransaction, onTransportDead, AParcel_delete...).
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>

#include "binder/CallingIdentity.h"

namespace binder_host {

class RemoteBinder;

class Transport {
  public:
    virtual ~Transport() = default;

    // Sends one transaction to the peer's object `handle`. `request` is
    // positioned at 0 and is only read. For a two-way call `reply` is an
    // empty parcel to fill with the answer (the core positions it at 0
    // afterwards) and the call blocks until the answer comes; for a one-way
    // call (FLAG_ONEWAY in `flags`) `reply` is null and the call returns once
    // the transaction is handed to the connection. Flags are already checked.
    //
    // Returns the peer's dispatch result (STATUS_OK, or any status its
    // dispatch answered), STATUS_DEAD_OBJECT when the connection is gone, or
    // a transport failure of the transport's own.
    virtual binder_status_t transact(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply,
                                     binder_flags_t flags) noexcept = 0;

    // The last strong reference to `binder`, this transport's remote binder
    // for `handle`, has gone. Called once per RemoteBinder, on the thread
    // that dropped it. The binder's memory stays valid during the call (the
    // caller holds a weak reference), but it can never be promoted again: a
    // table entry pointing to it is stale, while one pointing to a newer
    // RemoteBinder for the same handle must be kept. Drop the stale entry's
    // Wp (here, outside your locks, or later): the binder's memory holds this
    // transport by shared_ptr, so a Wp kept forever keeps the transport too.
    virtual void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept = 0;

    // False once the transport can tell that the peer is gone, even before
    // its remote binders have learned of the death (that happens on another
    // thread, a moment later). Any thread.
    virtual bool peerConnected() const noexcept { return true; }

    // A transport made of several connections to one peer (one object
    // reached over each) lets `binder`, one of its remote binders, travel in
    // parcels over each of them: true, with the handle that `connection`
    // knows the object by, when `connection` is one of them. Any thread,
    // also under `connection`'s lock, so it takes no lock.
    virtual bool handleOn(const Transport& connection, const RemoteBinder& binder,
                          uint32_t* handle) const noexcept {
        (void)connection;
        (void)binder;
        (void)handle;
        return false;
    }

    // The peer process's credentials as the kernel gave them when the
    // connection was made, for the transaction trace; pid and uid -1 for a
    // transport that cannot say. Never blocks.
    virtual CallingIdentity peerIdentity() const noexcept {
        return CallingIdentity{static_cast<uid_t>(-1), -1};
    }
};

}  // namespace binder_host
