/*
 * Host-only hooks of the binder runtime, for tests, and calls that read its
 * registry, for tools. Nothing that must build against a device's binder
 * library may include this header.
 */
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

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

/* The registry directory: where services of this user publish their sockets
 * ($BINDER_HOST_REGISTRY, else $XDG_RUNTIME_DIR/binder-host, else
 * /tmp/binder-host-<euid>). The calls below read it as the runtime does and
 * never change it. */

/* Whether the registry directory this process would use can be used: it
 * exists as a directory (not a link) of this effective user that group and
 * others cannot reach, or it is missing and its parent exists.
 * STATUS_OK when it can; STATUS_PERMISSION_DENIED when it cannot (another
 * user's, reachable by others, a link, not a directory, or not openable);
 * STATUS_BAD_VALUE when `message` is null and `size` is not 0. On failure the
 * reason for a person (the path, its owner and mode, what to do) is copied
 * into `message`, cut to fit `size` bytes and NUL-terminated (nothing is
 * written when `size` is 0); on success the directory's path is copied the
 * same way. The caller owns `message`. */
binder_status_t ABinderHost_checkRegistry(char* message, size_t size);

/* Called once per registered instance, by ABinderHost_forEachRegisteredInstance.
 * `instance` is valid during the call only. `live` is true when a service
 * process holds the instance's lock, whether or not it answers. */
typedef void (*ABinderHost_RegisteredInstanceCallback)(const char* instance, bool live,
                                                       void* context);

/* Calls `callback` for every instance that has a socket of this user (or
 * root) in the registry directory, in byte order of the names, on the
 * calling thread, before it returns. Names too long to be written out whole
 * cannot be read back and are left out. Creates, locks and changes nothing.
 * STATUS_OK (a missing directory holds no instances); STATUS_UNEXPECTED_NULL
 * when `callback` is null; STATUS_PERMISSION_DENIED when the directory is
 * refused (ABinderHost_checkRegistry tells why); STATUS_NO_MEMORY. `context`
 * is passed back unchanged. */
binder_status_t ABinderHost_forEachRegisteredInstance(
        void* context, ABinderHost_RegisteredInstanceCallback callback);

/* Looks `instance` up for at most `timeoutMs` milliseconds, the handshake
 * with the service included (it may run up to 100 ms past the deadline), and
 * tells why when nothing is found. With `timeoutMs` 0 the service is looked
 * for once and its handshake is given the runtime's usual bound (5 s).
 * STATUS_OK: `*service` holds a new strong reference the caller owns.
 * STATUS_NAME_NOT_FOUND: no service is registered under the name (or only a
 * stale socket). STATUS_TIMED_OUT: a live process holds the name but did not
 * complete its handshake in time (stopped or wedged). STATUS_PERMISSION_DENIED:
 * the registry directory, the instance's socket or the process serving it
 * was refused (a line on standard error says why). STATUS_UNEXPECTED_NULL:
 * `instance` or `service` is null; STATUS_BAD_VALUE: `timeoutMs` is negative.
 * `*service` is set to null on every failure. */
binder_status_t ABinderHost_lookUpService(const char* instance, int64_t timeoutMs,
                                          AIBinder** service);

#ifdef __cplusplus
}  // extern "C"
#endif
