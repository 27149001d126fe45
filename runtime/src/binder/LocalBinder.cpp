/*
 * Creates and ends the binder objects of this process and counts the peers that hold them. make()
 * runs the class's onCreate, losing the last strong reference runs its onDestroy, and in between
 * transact() passes calls to dispatchTransaction. The hold count calls the observer only when it
 * moves between 0 and 1.
 */
#include "binder/LocalBinder.h"

#include <new>

#include "binder/Dispatch.h"
#include "status/Fatal.h"

namespace binder_host {

LocalBinder* LocalBinder::make(const AIBinder_Class& clazz, void* args) noexcept {
    auto* binder = new (std::nothrow) LocalBinder(clazz);
    if (binder == nullptr) return nullptr;
    binder->userData_ = clazz.onCreate(args);
    return binder;
}

void LocalBinder::onLastStrongRef() noexcept {
    // Runs once: the strong count reaches 0 once and is never raised again.
    if (clazz_.onDestroy != nullptr) clazz_.onDestroy(userData_);
}

void LocalBinder::peerHoldAdded() noexcept {
    // Acquire-release, so that an observer that sees the new count also sees
    // the export that made it.
    if (peerHolds_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    // This acquire pairs with the release in watchPeerHolds, so the cookie stored before it is
    // visible to the relaxed load.
    if (PeerHoldObserver observer = holdObserver_.load(std::memory_order_acquire)) {
        observer(holdCookie_.load(std::memory_order_relaxed));
    }
}

void LocalBinder::peerHoldDropped() noexcept {
    // The value before the subtraction decides: 2 leaves a holder and returns quietly, 1 was the
    // last and is reported, 0 has wrapped the unsigned count and is fatal.
    const uint32_t before = peerHolds_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) fatal("LocalBinder: a peer hold was dropped that was never added");
    if (before != 1) return;
    if (PeerHoldObserver observer = holdObserver_.load(std::memory_order_acquire)) {
        observer(holdCookie_.load(std::memory_order_relaxed));
    }
}

void LocalBinder::watchPeerHolds(PeerHoldObserver observer, void* cookie) noexcept {
    holdCookie_.store(cookie, std::memory_order_relaxed);
    PeerHoldObserver none = nullptr;
    holdObserver_.compare_exchange_strong(none, observer, std::memory_order_release);
}

binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) noexcept {
    // Loaded once, as the hook may be set while calls are served: the pointer tested is the one
    // called.
    AIBinder_onDump onDump = clazz_.onDump.load(std::memory_order_acquire);
    if (onDump == nullptr) return STATUS_OK;
    return onDump(this, fd, args, numArgs);
}

binder_status_t LocalBinder::transact(transaction_code_t code, const AParcel& request,
                                      AParcel* reply, binder_flags_t flags) noexcept {
    return dispatchTransaction(*this, code, request, reply, flags, processIdentity());
}

}  // namespace binder_host
