/*
 * Keeps the process's lazy services published and ends the process once no peer holds them. A
 * change in peer holds reaches onPeerHoldsChanged(), which queues a ReportWork unless one is still
 * waiting; its run() calls report(), which compares the holds with the state last given and may
 * call the callback or exit. lock_ guards the list and the flags other than the atomic
 * reportQueued_, and the methods ending in Locked expect it to be held.
 */
#include "process/LazyServices.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "base/TransportLog.h"
#include "binder/LocalBinder.h"

namespace binder_host::process {

struct LazyServices::ReportWork final : ServingTask {
    LazyServices* services = nullptr;
    void run() noexcept override {
        // Cleared first: a change from here on queues a report of its own,
        // or is seen by this one.
        services->reportQueued_.store(false);
        services->report();
    }
};

binder_status_t LazyServices::add(AIBinder* binder, const char* instance) noexcept {
    if (binder == nullptr || instance == nullptr) return STATUS_UNEXPECTED_NULL;
    LocalBinder* local = binder->asLocal();
    if (local == nullptr) return STATUS_BAD_VALUE;
    // Watching starts before the service is listed, so no change slips by in between; a report
    // that runs too early does not see the service yet, and the heldByPeers() check at the end
    // covers a hold taken by then.
    local->watchPeerHolds(&LazyServices::onPeerHoldsChanged, this);
    {
        std::lock_guard<std::mutex> guard(lock_);
        try {
            services_.push_back(Service{instance, Sp<AIBinder>(binder)});
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
        // After a successful tryUnregister() the service is only remembered here, and
        // reRegisterLocked() publishes it with the others.
        if (registered_) {
            const binder_exception_t published = registry_.add(binder, instance);
            if (published != EX_NONE) {
                services_.pop_back();
                return published == EX_ILLEGAL_ARGUMENT ? STATUS_BAD_VALUE : STATUS_UNKNOWN_ERROR;
            }
        }
    }
    // The binder may have been given to peers before it became lazy.
    if (local->heldByPeers()) onPeerHoldsChanged(this);
    return STATUS_OK;
}

void LazyServices::setCallback(ActiveCallback callback, void* context) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = callback;
    context_ = context;
}

bool LazyServices::tryUnregister() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return tryUnregisterLocked();
}

void LazyServices::reRegister() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    reRegisterLocked();
}

// Lifting persistence runs report() on the calling thread, after lock_ is released because
// report() takes it; the callback or the exit can thus happen inside this call.
void LazyServices::forcePersist(bool persist) noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        persist_ = persist;
    }
    // The clients may have gone while the services persisted.
    if (!persist) report();
}

void LazyServices::onPeerHoldsChanged(void* self) noexcept {
    auto* services = static_cast<LazyServices*>(self);
    if (services->reportQueued_.exchange(true)) return;
    std::unique_ptr<ReportWork> work(new (std::nothrow) ReportWork);
    if (work) {
        work->services = services;
        if (services->serving_.post(std::move(work))) return;
    }
    // Left true, the flag would make later changes return early, and no report would be queued
    // again.
    services->reportQueued_.store(false);
    logTransport("out of memory: a change in the clients of the lazy services is not reported");
}

void LazyServices::report() noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    if (reporting_) {
        reportAgain_ = true;
        return;
    }
    reporting_ = true;
    do {
        reportAgain_ = false;
        const bool hasClients = anyHeldLocked();
        // continue goes to the loop condition, so a change noted meanwhile still gets its round.
        // Clients that came and went before this point leave false equal to false, and nothing is
        // reported.
        if (hasClients == reportedClients_ || (!hasClients && persist_)) continue;
        reportedClients_ = hasClients;
        const ActiveCallback callback = callback_;
        void* const context = context_;
        lock.unlock();
        const bool handled = callback != nullptr && callback(hasClients, context);
        lock.lock();
        // persist_ is read again, as forcePersist(true) may have run while the callback did.
        if (hasClients || handled || persist_) continue;
        // What the device's lazy services do by default: leave once nobody
        // needs them, unless a client came meanwhile.
        if (!tryUnregisterLocked()) {
            reRegisterLocked();
            continue;
        }
        logTransport("lazy services have no clients left: the process exits");
        // exit() runs exit handlers and static destructors; one that called into this object would
        // deadlock on a held lock_.
        lock.unlock();
        std::exit(EXIT_SUCCESS);
    } while (reportAgain_);
    reporting_ = false;
}

bool LazyServices::anyHeldLocked() const noexcept {
    for (const Service& service : services_) {
        if (service.binder->asLocal()->heldByPeers()) return true;
    }
    return false;
}

bool LazyServices::tryUnregisterLocked() noexcept {
    if (!registered_) return true;
    if (anyHeldLocked()) return false;
    for (const Service& service : services_)
        registry_.remove(service.instance.c_str());
    // A client that connected just before its socket was withdrawn holds
    // the binder by now: the services come back for it.
    if (anyHeldLocked()) {
        // reRegisterLocked() returns at once while registered_ is true, so the flag is cleared
        // first.
        registered_ = false;
        reRegisterLocked();
        return false;
    }
    registered_ = false;
    return true;
}

void LazyServices::reRegisterLocked() noexcept {
    if (registered_) return;
    registered_ = true;
    for (const Service& service : services_) {
        if (registry_.add(service.binder.get(), service.instance.c_str()) != EX_NONE) {
            logTransport("lazy service %s could not be published again", service.instance.c_str());
        }
    }
}

}  // namespace binder_host::process
