// Publishing and finding services: each published instance listens on its
// socket in the registry directory (RegistryDirectory.h); every connection
// accepted there offers the service's binder as its root. A lookup connects
// to the instance's socket and takes the root, unless this process published
// the instance itself: then it gets the local binder.
#pragma once

#include <android/binder_status.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "binder/Sp.h"
#include "transport/socket/Dispatcher.h"
#include "transport/socket/EventLoop.h"

namespace binder_host::process {

// How a look for a service ended.
enum class LookupOutcome {
    kFound,
    kAbsent,         // nothing registered under the name (or only a stale socket)
    kNotResponding,  // registered, but it did not complete its handshake in time
    kRefused,        // the registry or the peer is not to be trusted (logged once)
};

struct Lookup {
    Sp<AIBinder> binder;  // set for kFound only
    LookupOutcome outcome = LookupOutcome::kAbsent;
};

class ServiceRegistry {
  public:
    // Listening sockets wait on `loop`; connections go to `dispatcher`.
    ServiceRegistry(socket::EventLoop& loop, socket::Dispatcher& dispatcher) noexcept
        : loop_(loop), dispatcher_(dispatcher) {}
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // AServiceManager_addService: the codes of binder_manager.h. Only local
    // binders can be published.
    binder_exception_t add(AIBinder* binder, const char* instance) noexcept;

    // The service, or null; waits at most `patience` (none: forever) for it
    // to appear.
    Sp<AIBinder> find(const char* instance,
                      std::optional<std::chrono::milliseconds> patience) noexcept;

    // As find, telling why nothing was found. With a patience above zero,
    // the handshake counts against it (a little over it at worst), so that
    // the whole look ends near the deadline; with none or zero, the
    // handshake has the usual bound (kHandshakeTimeout, 5 s).
    Lookup lookUp(const char* instance, std::optional<std::chrono::milliseconds> patience) noexcept;

  private:
    Lookup lookUpOnce(const char* instance, std::chrono::milliseconds handshake,
                      bool* refusalLogged) noexcept;

    socket::EventLoop& loop_;
    socket::Dispatcher& dispatcher_;
    std::mutex lock_;
    // By registry directory and instance name.
    std::unordered_map<std::string, Sp<AIBinder>> published_;
};

}  // namespace binder_host::process
