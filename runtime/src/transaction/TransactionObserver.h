// The host-only transaction observer (ABinderHost_setTransactionObserver).
#pragma once

#include <android/binder_ibinder.h>

namespace binder_host {

// Tells the installed observer, if any, about one transaction being sent.
void notifyTransactionObserver(const AIBinder* binder, transaction_code_t code,
                               binder_flags_t flags) noexcept;

}  // namespace binder_host
