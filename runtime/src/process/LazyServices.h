// The process's lazy services (AServiceManager_registerLazyService): they
// are published like any other, and the process learns whether any of them
// has clients, so that it can end when nobody needs it.
//
// A lazy service has clients while some peer connection holds a strong
// reference to its binder (ExportTable counts them, LocalBinder keeps the
// count). Each change posts a report to the serving threads; the report
// compares the state with the last one given and, when it differs, calls
// the active-services callback with no lock of the runtime held. Reports
// run one at a time, so the callback sees the changes in order and is never
// called twice at once. Without a callback, or when the callback answers
// false to "no clients", the process unregisters its lazy services and
// exits, as the device's lazy services do; forceLazyServicesPersist(true)
// holds back the "no clients" report and the exit.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "object/Sp.h"
#include "process/ServiceRegistry.h"
#include "transport/ServingThreads.h"

namespace binder_host::process {

class LazyServices {
  public:
    using ActiveCallback = bool (*)(bool hasClients, void* context);

    // Reports run on `serving`'s threads.
    LazyServices(ServiceRegistry& registry, ServingThreads& serving) noexcept
        : registry_(registry), serving_(serving) {}
    LazyServices(const LazyServices&) = delete;
    LazyServices& operator=(const LazyServices&) = delete;

    // AServiceManager_registerLazyService: the binder_manager.h codes.
    binder_status_t add(AIBinder* binder, const char* instance) noexcept;

    // AServiceManager_setActiveServicesCallback.
    void setCallback(ActiveCallback callback, void* context) noexcept;

    // AServiceManager_tryUnregister: true, with every lazy instance taken off
    // the registry, only while no client holds any of them.
    bool tryUnregister() noexcept;

    // AServiceManager_reRegister: publishes what tryUnregister() took off.
    void reRegister() noexcept;

    // AServiceManager_forceLazyServicesPersist.
    void forcePersist(bool persist) noexcept;

  private:
    struct Service {
        std::string instance;
        Sp<AIBinder> binder;
    };
    struct ReportWork;

    // LocalBinder's PeerHoldObserver: under a connection's lock.
    static void onPeerHoldsChanged(void* self) noexcept;
    // Gives the callback the state as it is now, on the calling thread,
    // until nothing changed while it ran.
    void report() noexcept;
    bool anyHeldLocked() const noexcept;
    bool tryUnregisterLocked() noexcept;
    void reRegisterLocked() noexcept;

    ServiceRegistry& registry_;
    ServingThreads& serving_;
    // A report is queued and has not started.
    std::atomic<bool> reportQueued_{false};

    std::mutex lock_;
    std::vector<Service> services_;
    bool registered_ = true;  // false after a successful tryUnregister()
    ActiveCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool persist_ = false;
    bool reportedClients_ = false;  // what the callback was last told
    bool reporting_ = false;        // a thread is in report()
    bool reportAgain_ = false;      // something changed while it was
};

}  // namespace binder_host::process
