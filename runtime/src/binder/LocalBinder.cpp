#include "binder/LocalBinder.h"

#include <new>

#include "binder/Dispatch.h"

namespace binder_host {

LocalBinder* LocalBinder::make(const AIBinder_Class& clazz, void* args) noexcept {
    auto* binder = new (std::nothrow) LocalBinder(clazz);
    if (binder == nullptr) return nullptr;
    binder->userData_ = clazz.onCreate(args);
    return binder;
}

void LocalBinder::onLastStrongRef() noexcept {
    // Runs once: the strong count reaches 0 once and is never raised again.
    if (clazz_.onDestroy != nullptr) clazz_.onDestroy(userData_);
}

binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) noexcept {
    AIBinder_onDump onDump = clazz_.onDump.load(std::memory_order_acquire);
    if (onDump == nullptr) return STATUS_OK;
    return onDump(this, fd, args, numArgs);
}

binder_status_t LocalBinder::transact(transaction_code_t code, const AParcel& request,
                                      AParcel* reply, binder_flags_t flags) noexcept {
    return dispatchTransaction(*this, code, request, reply, flags, processIdentity());
}

}  // namespace binder_host
