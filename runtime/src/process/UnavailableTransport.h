// The process's transport when the chosen one cannot start (a setting that
// names no transport, a binder device that is missing or unusable): every
// operation fails as it would with nobody to reach, and the registry check
// tells why, so that callers fail cleanly instead of the process stopping.
#pragma once

#include <string>

#include "transport/ProcessTransport.h"

namespace binder_host::process {

class UnavailableTransport final : public ProcessTransport {
  public:
    // `why`: the sentence the choice logged.
    explicit UnavailableTransport(std::string why) noexcept : why_(std::move(why)) {}

    ServingThreads& servingThreads() noexcept override { return serving_; }
    std::string registryScope() noexcept override;
    PublishOutcome publish(const std::string& scope, const char* instance,
                           const Sp<AIBinder>& local,
                           std::unique_ptr<Publication>* publication) noexcept override;
    Connected connect(const std::string& scope, const char* instance,
                      std::chrono::milliseconds handshake) noexcept override;
    binder_status_t checkRegistry(std::string* message) noexcept override;
    binder_status_t listInstances(std::vector<RegisteredInstance>* instances) noexcept override;
    ServingThreads& loopbackServingThreads() noexcept override { return serving_; }
    Sp<AIBinder> newLoopbackProxy(const Sp<AIBinder>& local) noexcept override;

  private:
    // Nothing ever comes to serve.
    class NoServingThreads final : public ServingThreads {
      public:
        void setStarvedHook(StarvedHook, void*) noexcept override {}
        [[noreturn]] void serve(ServingRole) noexcept override;
        bool setupPolling(int*) noexcept override { return false; }
        bool servePending() noexcept override { return false; }
        bool post(std::unique_ptr<ServingTask>) noexcept override { return false; }
    };

    const std::string why_;
    NoServingThreads serving_;
};

}  // namespace binder_host::process
