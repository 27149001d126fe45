// The runtime's process-wide state, in one place: the process's transport
// (chosen once, see transport/choice/TransportChoice.h), the thread pool
// that serves on it, the services this process published and which of them
// are lazy. The C API forces it: its functions take no context.
//
// Loopback proxies stand for another process: the serving side of each has
// serving threads and a pool of their own, started with the first loopback, so
// that calls through them are served as a remote service's would be,
// whatever this process's own pool does. Only calls that arrive through a
// loopback connection's serving side run on those threads.
//
// A child made by fork() starts with a fresh state: no threads, no
// connections, no published services. Binders it inherited from its parent
// answer STATUS_DEAD_OBJECT.
#pragma once

#include <memory>

#include "object/Sp.h"
#include "process/LazyServices.h"
#include "process/ServiceRegistry.h"
#include "process/ThreadPool.h"
#include "transport/ProcessTransport.h"

namespace binder_host::process {

class ProcessState {
  public:
    // Made on first use; never destroyed, since its threads run until the
    // process ends.
    static ProcessState& get() noexcept;

    ProcessTransport& transport() noexcept { return *transport_; }
    ThreadPool& pool() noexcept { return pool_; }
    ServiceRegistry& services() noexcept { return services_; }
    LazyServices& lazyServices() noexcept { return lazyServices_; }

    // A remote binder reaching `local` (a local binder) through the
    // transport inside this process, or null.
    Sp<AIBinder> newLoopbackProxy(AIBinder* local) noexcept;

  private:
    ProcessState() noexcept;

    // First: everything below serves on it or reaches peers through it.
    const std::unique_ptr<ProcessTransport> transport_;
    ThreadPool pool_;
    ServiceRegistry services_;
    ThreadPool loopbackPool_;
    LazyServices lazyServices_;
};

}  // namespace binder_host::process
