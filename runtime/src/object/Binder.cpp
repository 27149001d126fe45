#include "object/Binder.h"

#include "status/Fatal.h"

// Increments may be relaxed: whoever increments already holds a reference,
// so the count cannot reach 0 meanwhile. Decrements are acquire-release so
// that every use of the object by other holders happens before whatever the
// last holder does on 0 (onLastStrongRef, delete).

void AIBinder::strongTakenAfterLast() noexcept {
    binder_host::fatal("AIBinder: strong reference taken after the last one went");
}

void AIBinder::lastOrBelowStrong(int32_t previous) const noexcept {
    if (previous <= 0) binder_host::fatal("AIBinder: strong count went below zero");
    const_cast<AIBinder*>(this)->onLastStrongRef();
}

bool AIBinder::tryIncStrong() const noexcept {
    incWeak();
    int32_t current = strong_.load(std::memory_order_relaxed);
    // Never from 0: once the last strong reference has gone the object is
    // being torn down and must not come back.
    while (current > 0) {
        if (strong_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return true;
        }
    }
    decWeak();
    return false;
}

void AIBinder::weakTakenAfterLast() noexcept {
    binder_host::fatal("AIBinder: weak reference taken after the last one went");
}

void AIBinder::lastOrBelowWeak(int32_t previous) const noexcept {
    if (previous <= 0) binder_host::fatal("AIBinder: weak count went below zero");
    delete this;
}
