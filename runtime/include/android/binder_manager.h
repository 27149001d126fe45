/*
 * The service registry: services publish binders under instance names,
 * clients look them up.
 */
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Publishes `binder` under `instance`. EX_NONE on success; EX_ILLEGAL_ARGUMENT
 * for a null binder or an unusable name; EX_ILLEGAL_STATE when a live service
 * already holds the name or the registry cannot be reached. The registry
 * keeps its own strong reference. */
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);

/* The binder published under `instance` (a new strong reference owned by the
 * caller), or null at once when there is none. */
AIBinder* AServiceManager_checkService(const char* instance);

/* Like AServiceManager_checkService, but waits a few seconds for it first. */
AIBinder* AServiceManager_getService(const char* instance);

/* Waits, without limit, until `instance` is published, and returns it. */
AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
