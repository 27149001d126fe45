/*
 * The process's threads that serve incoming transactions.
 *
 * Counted as on a device: ABinderProcess_startThreadPool starts one thread,
 * the pool adds at most the ABinderProcess_setThreadPoolMaxThreadCount count
 * more on demand, and every thread in ABinderProcess_joinThreadPool serves
 * in addition to those. No other thread runs the process's incoming calls,
 * death recipients or releases: until one of these serves, they wait. (A
 * thread that waits for the reply of its own call also runs the calls the
 * peer makes back to it as part of that call.)
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the pool's first thread; later calls do nothing. */
void ABinderProcess_startThreadPool(void);

/* The most threads the pool adds on demand, beside the one
 * ABinderProcess_startThreadPool starts and the joined threads (15 when not
 * set). False, changing nothing, once the pool has started. */
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);

/* True once ABinderProcess_startThreadPool has been called; joined and
 * polling threads do not start the pool. */
bool ABinderProcess_isThreadPoolStarted(void);

/* Makes the calling thread serve transactions too; does not return while the
 * process serves. */
void ABinderProcess_joinThreadPool(void);

/* For a process that serves on a thread of its own event loop: stores in
 * `*fd` a descriptor that becomes readable when work arrives (incoming
 * calls, releases, death notices). The runtime owns it; the caller polls it
 * and must not close it. Every call gives the same descriptor.
 * STATUS_UNEXPECTED_NULL for a null `fd`, STATUS_UNKNOWN_ERROR when it cannot
 * be made. */
binder_status_t ABinderProcess_setupPolling(int* fd);

/* Serves on the calling thread whatever is pending and returns without
 * waiting for more; call it when the descriptor of
 * ABinderProcess_setupPolling is readable. STATUS_INVALID_OPERATION before
 * ABinderProcess_setupPolling. */
binder_status_t ABinderProcess_handlePolledCommands(void);

#ifdef __cplusplus
}  // extern "C"
#endif
