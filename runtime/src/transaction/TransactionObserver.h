// The host-only transaction observer (ABinderHost_setTransactionObserver).
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>

namespace binder_host {

namespace observer_detail {
// Whether an observer is installed; never, outside tests.
extern std::atomic<bool> gInstalled;
void notify(const AIBinder* binder, transaction_code_t code, binder_flags_t flags) noexcept;
}  // namespace observer_detail

// Tells the installed observer, if any, about one transaction being sent.
inline void notifyTransactionObserver(const AIBinder* binder, transaction_code_t code,
                                      binder_flags_t flags) noexcept {
    if (observer_detail::gInstalled.load(std::memory_order_acquire)) {
        observer_detail::notify(binder, code, flags);
    }
}

}  // namespace binder_host
