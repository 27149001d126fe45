// The C entry points of declared instances, lazy services and publishing
// with flags: thin thunks into DeclaredInstances and ProcessState.
#include <android/binder_manager.h>

#include <string>
#include <vector>

#include "process/DeclaredInstances.h"
#include "process/ProcessState.h"

using binder_host::process::DeclaredInstances;
using binder_host::process::ProcessState;

#pragma GCC visibility push(default)
extern "C" {

// Gives the same result as AServiceManager_addService() whatever the flags, so a null or remote
// binder yields EX_ILLEGAL_ARGUMENT.
binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag flags) {
    // Isolated processes and dump priorities have no counterpart here.
    (void)flags;
    return ProcessState::get().services().add(binder, instance);
}

bool AServiceManager_isDeclared(const char* instance) {
    if (instance == nullptr) return false;
    // The path and the declarations are asked for again at each call; nothing is kept here in
    // between.
    return DeclaredInstances::read(DeclaredInstances::currentPath()).isDeclared(instance);
}

void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance,
                                                              void* context)) {
    if (interface == nullptr || callback == nullptr) return;
    // The names are copied out before the first callback, so running out of memory while gathering
    // them ends in no callbacks rather than in some.
    std::vector<std::string> instances;
    try {
        instances =
                DeclaredInstances::read(DeclaredInstances::currentPath()).instancesOf(interface);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (const std::string& instance : instances)
        callback(instance.c_str(), context);
}

// Null arguments give STATUS_UNEXPECTED_NULL and a remote binder STATUS_BAD_VALUE, unlike the
// exception codes of the plain addService.
binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance) {
    return ProcessState::get().lazyServices().add(binder, instance);
}

// Only stores the pair and triggers no report by itself. A null callback brings back the default
// exit when no clients are left.
void AServiceManager_setActiveServicesCallback(bool (*callback)(bool hasClients, void* context),
                                               void* context) {
    ProcessState::get().lazyServices().setCallback(callback, context);
}

// Also true when the services are already off the registry.
bool AServiceManager_tryUnregister(void) {
    return ProcessState::get().lazyServices().tryUnregister();
}

void AServiceManager_reRegister(void) {
    ProcessState::get().lazyServices().reRegister();
}

// Passing false may run the callback on this thread or end the process before returning.
void AServiceManager_forceLazyServicesPersist(bool persist) {
    ProcessState::get().lazyServices().forcePersist(persist);
}

}  // extern "C"
#pragma GCC visibility pop
