// The C entry points of the service registry, the thread pool and the
// host's loopback hook: thin thunks into ProcessState.
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host.h>

#include <chrono>
#include <optional>

#include "process/ProcessState.h"

using binder_host::process::ProcessState;

namespace {

// AServiceManager_getService's "a few seconds".
constexpr std::chrono::milliseconds kGetServicePatience{5000};

}  // namespace

// The library is built with hidden visibility; the C API is what it exports
// (the version script names each symbol).
#pragma GCC visibility push(default)
extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    return ProcessState::get().services().add(binder, instance);
}

AIBinder* AServiceManager_checkService(const char* instance) {
    return ProcessState::get().services().find(instance, std::chrono::milliseconds(0)).release();
}

AIBinder* AServiceManager_getService(const char* instance) {
    return ProcessState::get().services().find(instance, kGetServicePatience).release();
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return ProcessState::get().services().find(instance, std::nullopt).release();
}

void ABinderProcess_startThreadPool(void) {
    ProcessState::get().pool().start();
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return ProcessState::get().pool().setMaxThreadCount(numThreads);
}

bool ABinderProcess_isThreadPoolStarted(void) {
    return ProcessState::get().pool().isStarted();
}

void ABinderProcess_joinThreadPool(void) {
    ProcessState::get().pool().join();
}

binder_status_t ABinderProcess_setupPolling(int* fd) {
    if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
    return ProcessState::get().pool().setupPolling(fd) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

binder_status_t ABinderProcess_handlePolledCommands(void) {
    return ProcessState::get().pool().servePending() ? STATUS_OK : STATUS_INVALID_OPERATION;
}

AIBinder* ABinderHost_newLoopbackProxy(AIBinder* local) {
    return ProcessState::get().newLoopbackProxy(local).release();
}

}  // extern "C"
#pragma GCC visibility pop
