#include "transaction/TransactionObserver.h"

#include <binder_host.h>

#include <atomic>
#include <mutex>

namespace binder_host {
namespace observer_detail {

// Observer and cookie change together, so they sit under a lock; the flag
// keeps the lock off the transaction path while no observer is installed,
// which is always the case outside tests.
std::atomic<bool> gInstalled{false};

namespace {
std::mutex gLock;
ABinderHost_TransactionObserver gObserver = nullptr;
void* gCookie = nullptr;
}  // namespace

void notify(const AIBinder* binder, transaction_code_t code, binder_flags_t flags) noexcept {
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

}  // namespace observer_detail
}  // namespace binder_host

#pragma GCC visibility push(default)
extern "C" void ABinderHost_setTransactionObserver(ABinderHost_TransactionObserver observer,
                                                   void* cookie) {
    namespace detail = binder_host::observer_detail;
    std::lock_guard<std::mutex> guard(detail::gLock);
    detail::gObserver = observer;
    detail::gCookie = cookie;
    detail::gInstalled.store(observer != nullptr, std::memory_order_release);
}
#pragma GCC visibility pop
