/*
 * The process's pool of threads that serve incoming transactions.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the pool's threads; later calls do nothing. */
void ABinderProcess_startThreadPool(void);

/* The most threads the pool starts of its own. False once the pool has
 * started. */
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);

/* Makes the calling thread serve transactions too; does not return while the
 * process serves. */
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}  // extern "C"
#endif
