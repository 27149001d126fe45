// The socket transport for a whole process: services listen on sockets in
// the registry directory (RegistryDirectory.h), a lookup connects to one and
// takes the root its handshake offers, shared over a few connections
// (SharedRoot.h); serving threads wait in the process's dispatcher, and a
// thread of its own accepts connections on the listening sockets.
//
// Loopback proxies have a dispatcher of their own for their serving side.
#pragma once

#include "transport/ProcessTransport.h"
#include "transport/socket/Dispatcher.h"
#include "transport/socket/DispatcherServingThreads.h"
#include "transport/socket/EventLoop.h"
#include "transport/socket/PeerBounds.h"

namespace binder_host::socket {

class SocketProcessTransport final : public ProcessTransport {
  public:
    // Peers of the process's connections are held to `bounds`.
    explicit SocketProcessTransport(
            const PeerBounds& bounds = PeerBounds::forThisProcess()) noexcept;
    SocketProcessTransport(const SocketProcessTransport&) = delete;
    SocketProcessTransport& operator=(const SocketProcessTransport&) = delete;

    ServingThreads& servingThreads() noexcept override { return serving_; }
    // The registry directory's path.
    std::string registryScope() noexcept override;
    PublishOutcome publish(const std::string& scope, const char* instance,
                           const Sp<AIBinder>& local,
                           std::unique_ptr<Publication>* publication) noexcept override;
    Connected connect(const std::string& scope, const char* instance,
                      std::chrono::milliseconds handshake) noexcept override;
    binder_status_t checkRegistry(std::string* message) noexcept override;
    binder_status_t listInstances(std::vector<RegisteredInstance>* instances) noexcept override;
    ServingThreads& loopbackServingThreads() noexcept override { return loopbackServing_; }
    Sp<AIBinder> newLoopbackProxy(const Sp<AIBinder>& local) noexcept override;

    Dispatcher& dispatcher() noexcept { return dispatcher_; }

  private:
    EventLoop loop_;
    Dispatcher dispatcher_;
    DispatcherServingThreads serving_{dispatcher_};
    Dispatcher loopbackDispatcher_;
    DispatcherServingThreads loopbackServing_{loopbackDispatcher_};
};

}  // namespace binder_host::socket
