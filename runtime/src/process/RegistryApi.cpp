// The host-only C entry points that read the registry for tools:
// thin thunks into the process's transport and ServiceRegistry.
#include <binder_host.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "process/ProcessState.h"

using binder_host::RegisteredInstance;
using binder_host::process::LookupOutcome;
using binder_host::process::ProcessState;

namespace {

// Copies what fits and ends it with a NUL: with size 4, "out of memory" becomes "out". A size of 0
// writes nothing, which is why a null message is accepted with it.
void copyMessage(const std::string& text, char* message, size_t size) {
    if (size == 0) return;
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

binder_status_t ABinderHost_checkRegistry(char* message, size_t size) {
    if (message == nullptr && size != 0) return STATUS_BAD_VALUE;
    try {
        std::string text;
        const binder_status_t status = ProcessState::get().transport().checkRegistry(&text);
        // The transport's text is replaced when memory ran out, so a returned STATUS_NO_MEMORY and
        // a thrown bad_alloc give the caller the same words.
        copyMessage(status == STATUS_NO_MEMORY ? "out of memory" : text, message, size);
        return status;
    } catch (const std::bad_alloc&) {
        copyMessage("out of memory", message, size);
        return STATUS_NO_MEMORY;
    }
}

binder_status_t ABinderHost_forEachRegisteredInstance(
        void* context, ABinderHost_RegisteredInstanceCallback callback) {
    if (callback == nullptr) return STATUS_UNEXPECTED_NULL;
    std::vector<RegisteredInstance> instances;
    const binder_status_t status = ProcessState::get().transport().listInstances(&instances);
    if (status != STATUS_OK) return status;
    // The instances are gathered before the first callback, so a failed listing makes no callback
    // at all. The name passed on belongs to the local vector and is gone once this function
    // returns.
    for (const RegisteredInstance& entry : instances)
        callback(entry.instance.c_str(), entry.live, context);
    return STATUS_OK;
}

// Retries until timeoutMs has passed; 0 makes a single attempt. *service is nulled before the
// remaining checks, so it is null on every failure except that of a null `service` itself.
binder_status_t ABinderHost_lookUpService(const char* instance, int64_t timeoutMs,
                                          AIBinder** service) {
    if (service == nullptr) return STATUS_UNEXPECTED_NULL;
    *service = nullptr;
    if (instance == nullptr) return STATUS_UNEXPECTED_NULL;
    if (timeoutMs < 0) return STATUS_BAD_VALUE;
    binder_host::process::Lookup found =
            ProcessState::get().services().lookUp(instance, std::chrono::milliseconds(timeoutMs));
    // Only kFound hands out a binder; the other outcomes differ just in the code returned.
    switch (found.outcome) {
        case LookupOutcome::kFound:
            *service = found.binder.release();
            return STATUS_OK;
        case LookupOutcome::kNotResponding:
            return STATUS_TIMED_OUT;
        case LookupOutcome::kRefused:
            return STATUS_PERMISSION_DENIED;
        case LookupOutcome::kAbsent:
            break;
    }
    return STATUS_NAME_NOT_FOUND;
}

}  // extern "C"
#pragma GCC visibility pop
