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

  private:
    Sp<AIBinder> findNow(const char* instance) noexcept;

    socket::EventLoop& loop_;
    socket::Dispatcher& dispatcher_;
    std::mutex lock_;
    // By registry directory and instance name.
    std::unordered_map<std::string, Sp<AIBinder>> published_;
};

}  // namespace binder_host::process
