/*
 * Host-only hooks of the binder runtime, for tests. Nothing that must build
 * against a device's binder library may include this header.
 */
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called once for every AIBinder_transact this process sends, on the
 * sending thread, before the transaction is delivered. */
typedef void (*ABinderHost_TransactionObserver)(void* cookie, const AIBinder* binder,
                                                transaction_code_t code, binder_flags_t flags);

/* Installs `observer` (null removes it). `cookie` is passed back unchanged. */
void ABinderHost_setTransactionObserver(ABinderHost_TransactionObserver observer, void* cookie);

/* A new strong reference to a remote binder that reaches `local` through a
 * connection inside this process (its serving side runs on the runtime's own
 * threads), or null on failure. */
AIBinder* ABinderHost_newLoopbackProxy(AIBinder* local);

#ifdef __cplusplus
}  // extern "C"
#endif
