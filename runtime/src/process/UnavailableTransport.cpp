/*
 * Stands in for a transport when there is nobody to reach, so each operation ends at once without
 * any connection. Publishing and connecting report why_, the reason given at construction, and
 * checkRegistry hands the same text to its caller. Only serve differs: it parks its thread for
 * good.
 */
#include "process/UnavailableTransport.h"

#include <unistd.h>

#include <new>

#include "base/TransportLog.h"

namespace binder_host::process {

void UnavailableTransport::NoServingThreads::serve(ServingRole) noexcept {
    // pause returns after a signal handler has run, so the loop is what keeps the promise never to
    // return; ThreadPool::join treats a return as fatal.
    for (;;)
        ::pause();
}

std::string UnavailableTransport::registryScope() noexcept {
    // Not empty, which callers take for exhausted memory.
    try {
        return "(no transport)";
    } catch (const std::bad_alloc&) {
        // An empty string needs no allocation, so this cannot throw in turn.
        return std::string();
    }
}

PublishOutcome UnavailableTransport::publish(const std::string&, const char* instance,
                                             const Sp<AIBinder>&,
                                             std::unique_ptr<Publication>*) noexcept {
    logTransport("cannot publish %s: %s", instance, why_.c_str());
    return PublishOutcome::kNotPublished;
}

Connected UnavailableTransport::connect(const std::string&, const char*,
                                        std::chrono::milliseconds) noexcept {
    Connected refused;
    refused.outcome = ConnectOutcome::kRefused;
    try {
        refused.whyRefused = why_;
    } catch (const std::bad_alloc&) {
    }
    // When copying the reason ran out of memory, the refusal still goes back, just without its
    // text.
    return refused;
}

binder_status_t UnavailableTransport::checkRegistry(std::string* message) noexcept {
    try {
        *message = why_;
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_PERMISSION_DENIED;
}

binder_status_t UnavailableTransport::listInstances(std::vector<RegisteredInstance>*) noexcept {
    return STATUS_PERMISSION_DENIED;
}

Sp<AIBinder> UnavailableTransport::newLoopbackProxy(const Sp<AIBinder>&) noexcept {
    return nullptr;
}

}  // namespace binder_host::process
