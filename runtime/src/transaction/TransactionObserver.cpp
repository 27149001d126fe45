#include "transaction/TransactionObserver.h"

#include <binder_host.h>

#include <atomic>
#include <mutex>

namespace binder_host {
namespace {

// Observer and cookie change together, so they sit under a lock; the flag
// keeps the lock off the transaction path while no observer is installed,
// which is always the case outside tests.
std::atomic<bool> gInstalled{false};
std::mutex gLock;
ABinderHost_TransactionObserver gObserver = nullptr;
void* gCookie = nullptr;

}  // namespace

void notifyTransactionObserver(const AIBinder* binder, transaction_code_t code,
                               binder_flags_t flags) noexcept {
    if (!gInstalled.load(std::memory_order_acquire)) return;
    ABinderHost_TransactionObserver observer;
    void* cookie;
    {
        std::lock_guard<std::mutex> guard(gLock);
        observer = gObserver;
        cookie = gCookie;
    }
    // Called outside the lock so an observer may itself transact.
    if (observer != nullptr) observer(cookie, binder, code, flags);
}

}  // namespace binder_host

#pragma GCC visibility push(default)
extern "C" void ABinderHost_setTransactionObserver(ABinderHost_TransactionObserver observer,
                                                   void* cookie) {
    std::lock_guard<std::mutex> guard(binder_host::gLock);
    binder_host::gObserver = observer;
    binder_host::gCookie = cookie;
    binder_host::gInstalled.store(observer != nullptr, std::memory_order_release);
}
#pragma GCC visibility pop
