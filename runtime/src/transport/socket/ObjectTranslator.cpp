/*
 * Translates between the binders in a parcel and the object entries of a payload. On the way out,
 * exportObjects() checks the whole parcel, then writes each binder either as a handle the peer
 * already knows or as one from exports_. On the way in, importObjects() turns entries into strong
 * references through imports_ or exports_, and fillParcel() attaches those to a parcel. Failures
 * that concern the connection, not just one parcel, also fill in a Fault.
 */
#include "transport/socket/ObjectTranslator.h"

#include <cstdio>
#include <new>

#include "object/Binder.h"

namespace binder_host::socket {

// Only two levels travel: whatever is not kVintf goes out as kLocal.
WireStability toWire(Stability stability) noexcept {
    return stability == Stability::kVintf ? WireStability::kVintf : WireStability::kLocal;
}

Stability fromWire(WireStability stability) noexcept {
    return stability == WireStability::kVintf ? Stability::kVintf : Stability::kLocal;
}

// A binder made on this transport already carries the peer's handle. For one made on another
// transport, that transport is asked whether the object also has a handle here.
bool ObjectTranslator::handleHere(const RemoteBinder& remote, uint32_t* handle) const noexcept {
    if (&remote.transport() == &self_) {
        *handle = remote.handle();
        return true;
    }
    return remote.transport().handleOn(self_, remote, handle);
}

binder_status_t ObjectTranslator::exportObjects(const AParcel& parcel,
                                                std::vector<ObjectEntry>* entries,
                                                Fault* fault) noexcept {
    const size_t count = parcel.objectCount();
    const AParcel::Object* objects = parcel.objects();
    // Every object is checked before any is counted, so that a refused
    // parcel leaves the tables as they were.
    for (size_t i = 0; i < count; ++i) {
        AIBinder* binder = objects[i].binder;
        uint32_t handle;
        if (RemoteBinder* remote = binder->asRemote()) {
            if (!handleHere(*remote, &handle)) return STATUS_INVALID_OPERATION;
        } else if (binder->asLocal() == nullptr) {
            return STATUS_INVALID_OPERATION;
        }
    }
    try {
        // Given a vector that arrives empty, this keeps push_back() below from allocating: a
        // failure there would come after binders had been counted in exports_.
        entries->reserve(count);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        AIBinder* binder = objects[i].binder;
        ObjectEntry entry;
        entry.offset = objects[i].offset;
        if (RemoteBinder* remote = binder->asRemote()) {
            // The object lives with the peer, so its own handle goes back to it; exports_ counts
            // nothing and entry.stability keeps its default.
            entry.origin = ObjectOrigin::kReceiver;
            // Checked above: it travels here.
            (void)handleHere(*remote, &entry.handle);
        } else {
            entry.origin = ObjectOrigin::kSender;
            entry.stability = toWire(binder->stability());
            entry.handle = exports_.add(binder);
            if (entry.handle == kNoHandle) {
                // Earlier objects are counted already; only ending the
                // connection keeps the counts honest.
                fault->reason = ErrorReason::kOverloaded;
                fault->why = "out of memory exporting a binder";
                return STATUS_NO_MEMORY;
            }
        }
        entries->push_back(entry);
    }
    return STATUS_OK;
}

bool ObjectTranslator::importObjects(const Payload& payload, ReceivedBinders* binders,
                                     std::vector<Wp<RemoteBinder>>* weakDrops,
                                     Fault* fault) noexcept {
    try {
        // Each entry adds one binder and at most one weak reference, so with vectors that arrive
        // empty the appends below need no allocation. An exception from one would end the process,
        // as the method is noexcept.
        binders->reserve(payload.objectCount);
        weakDrops->reserve(payload.objectCount);
    } catch (const std::bad_alloc&) {
        fault->reason = ErrorReason::kOverloaded;
        fault->why = "out of memory receiving binders";
        return false;
    }
    for (uint32_t i = 0; i < payload.objectCount; ++i) {
        const ObjectEntry entry = payload.objectAt(i);
        // Origins are told from the sender's side: in a received payload, kSender means an object
        // of the peer and kReceiver one of this process.
        if (entry.origin == ObjectOrigin::kSender) {
            uint64_t stale = 0;
            Wp<RemoteBinder> dropped;
            Sp<RemoteBinder> remote =
                    imports_.receive(entry.handle, fromWire(entry.stability),
                                     link_.importingTransport(), &stale, &dropped);
            if (!remote) {
                fault->reason = ErrorReason::kOverloaded;
                fault->why = "out of memory receiving a binder";
                return false;
            }
            // The binder it replaces was going: what it had received goes
            // back now, before the peer can see a release for the new one.
            if (stale > 0) link_.releaseStale(entry.handle, stale);
            // Nothing was replaced when dropped is empty. Otherwise the weak reference goes to the
            // caller, since it must not be released under the connection's locks.
            if (dropped.unsafeGet() != nullptr) weakDrops->push_back(std::move(dropped));
            binders->emplace_back(entry.offset, Sp<AIBinder>(std::move(remote)));
        } else {
            Sp<AIBinder> local = exports_.find(entry.handle);
            if (!local) {
                char why[128];
                std::snprintf(why, sizeof why,
                              "object %u names handle %u of this process, which the peer does "
                              "not hold",
                              i, entry.handle);
                fault->reason = ErrorReason::kProtocol;
                try {
                    // The reason is already set, so running out of memory here loses only the
                    // text.
                    fault->why = why;
                } catch (const std::bad_alloc&) {
                }
                return false;
            }
            binders->emplace_back(entry.offset, std::move(local));
        }
    }
    return true;
}

binder_status_t ObjectTranslator::fillParcel(AParcel* parcel, const Payload& payload,
                                             ReceivedBinders& binders) noexcept {
    // The data goes in first because the binders' offsets refer to positions in it. A failed
    // attach returns at once: if the third binder fails, the first two are not detached here.
    if (binder_status_t status = parcel->setData(payload.data, payload.dataSize);
        status != STATUS_OK) {
        return status;
    }
    for (auto& [offset, binder] : binders) {
        if (binder_status_t status = parcel->attachBinder(offset, binder.get());
            status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

}  // namespace binder_host::socket
