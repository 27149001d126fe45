// The kernel transport for a whole process: one KernelTransport on the
// device, names kept by the service manager that is the device's context
// manager (ServiceManagerProtocol.h), the registry scope being the device's
// path.
//
// Loopback proxies: the driver never lets a process call its own objects
// through a handle, so they are delegated to another transport the caller
// hands in (the choice layer gives a socket transport); such a proxy cannot
// travel over the driver.
#pragma once

#include <memory>
#include <string>

#include "transport/ProcessTransport.h"
#include "transport/kernel/KernelServingThreads.h"
#include "transport/kernel/KernelTransport.h"

namespace binder_host::kernel {

class KernelProcessTransport final : public ProcessTransport {
  public:
    // Opens `device`; `loopbackHost` (may be null: no loopback proxies)
    // serves loopback proxies. Null with `*error` naming the node.
    static std::unique_ptr<KernelProcessTransport> open(
            const char* device, std::unique_ptr<ProcessTransport> loopbackHost,
            std::string* error) noexcept;

    ServingThreads& servingThreads() noexcept override { return serving_; }
    // The device's path.
    std::string registryScope() noexcept override;
    PublishOutcome publish(const std::string& scope, const char* instance,
                           const Sp<AIBinder>& local,
                           std::unique_ptr<Publication>* publication) noexcept override;
    Connected connect(const std::string& scope, const char* instance,
                      std::chrono::milliseconds handshake) noexcept override;
    binder_status_t checkRegistry(std::string* message) noexcept override;
    binder_status_t listInstances(std::vector<RegisteredInstance>* instances) noexcept override;
    ServingThreads& loopbackServingThreads() noexcept override;
    Sp<AIBinder> newLoopbackProxy(const Sp<AIBinder>& local) noexcept override;

    KernelTransport& transport() noexcept { return *transport_; }

    KernelProcessTransport(std::shared_ptr<KernelTransport> transport,
                           std::unique_ptr<ProcessTransport> loopbackHost) noexcept;

  private:
    // One call to the service manager; `*replier` gets the euid of the
    // process that answered (-1 when none did).
    binder_status_t callManager(transaction_code_t code, const AParcel& request, AParcel* reply,
                                uid_t* replier) noexcept;

    const std::shared_ptr<KernelTransport> transport_;
    KernelServingThreads serving_{*transport_};
    const std::unique_ptr<ProcessTransport> loopbackHost_;

    // The loopback pool of a process without a loopback host: nothing ever
    // comes to serve.
    class IdleServingThreads final : public ServingThreads {
      public:
        void setStarvedHook(StarvedHook, void*) noexcept override {}
        [[noreturn]] void serve(ServingRole) noexcept override;
        bool setupPolling(int*) noexcept override { return false; }
        bool servePending() noexcept override { return false; }
        bool post(std::unique_ptr<ServingTask>) noexcept override { return false; }
    };
    IdleServingThreads idleLoopback_;
};

}  // namespace binder_host::kernel
