/*
 * The service registry: services publish binders under instance names,
 * clients look them up.
 */
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stdint.h>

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

/* Flags of AServiceManager_addServiceWithFlags. The host has no isolated
 * processes and no dump priorities: it accepts every flag and acts on none. */
#ifdef __cplusplus
enum AServiceManager_AddServiceFlag : uint32_t {
#else
enum AServiceManager_AddServiceFlag {
#endif
    ADD_SERVICE_ALLOW_ISOLATED = 1u << 0,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_CRITICAL = 1u << 1,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH = 1u << 2,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_NORMAL = 1u << 3,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_DEFAULT = 1u << 4,
};
typedef enum AServiceManager_AddServiceFlag AServiceManager_AddServiceFlag;

/* AServiceManager_addService, with `flags` (see above). */
binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag flags);

/* Declared instances: what the VINTF manifest fragments in
 * $BINDER_HOST_VINTF_DIR (default: the installation's manifest directory,
 * <prefix>/etc/vintf/manifest) declare as AIDL HALs. The fragments are read on
 * every call; a malformed one is reported on stderr with its file name and
 * ignored. */

/* True when `instance`, in full form ("package.IName/instance"), is declared;
 * false for null. */
bool AServiceManager_isDeclared(const char* instance);

/* Calls `callback` with each declared instance of `interface`
 * ("package.IName"), the instance part only ("default"), and `context`, on
 * the calling thread, before it returns. The string lives for the call only.
 * Does nothing for a null interface or callback. */
void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance, void* context));

/* Lazy services: published like AServiceManager_addService, and counted as
 * having clients while another process holds a strong reference to one of
 * them. */

/* Publishes `binder` (a local binder) under `instance` as a lazy service.
 * STATUS_OK; STATUS_UNEXPECTED_NULL for a null argument; STATUS_BAD_VALUE
 * for a binder of another process or an unusable name; STATUS_UNKNOWN_ERROR
 * when it cannot be published. */
binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance);

/* `callback(hasClients, context)` runs, on a thread that serves incoming calls
 * or the thread whose call made the change, with no lock of the runtime held,
 * whenever the process's lazy services as a whole get their first client
 * (true) or lose their last (false); never twice at once. Returning false to
 * false, like having no callback, unregisters the lazy services and exits the
 * process (EXIT_SUCCESS) unless a client came meanwhile; returning true
 * leaves the process to the callback. Null removes the callback. */
void AServiceManager_setActiveServicesCallback(bool (*callback)(bool hasClients, void* context),
                                               void* context);

/* Takes every lazy service of this process off the registry, only while none
 * has clients: true when they are off. Lookups then no longer find them;
 * connections made before keep working. */
bool AServiceManager_tryUnregister(void);

/* Publishes again what AServiceManager_tryUnregister took off. */
void AServiceManager_reRegister(void);

/* While `persist` is true, losing the last client is neither reported to the
 * callback nor ends the process. Setting it false reports at once, on the
 * calling thread, when the clients went meanwhile. */
void AServiceManager_forceLazyServicesPersist(bool persist);

#ifdef __cplusplus
}  // extern "C"
#endif
