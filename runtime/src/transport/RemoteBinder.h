// A binder that stands for an object in another process, reached through a
// Transport and the handle the transport gave it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binder/DeathRecipient.h"
#include "object/Binder.h"
#include "object/Sp.h"
#include "transport/Transport.h"

namespace binder_host {

class RemoteBinder final : public AIBinder {
  public:
    // A new remote binder holding `transport` (not null), with one strong
    // reference owned by the result; null when memory is exhausted. The
    // transport keeps at most one live RemoteBinder per handle (a Wp in its
    // table, promoted when the handle arrives again).
    static Sp<RemoteBinder> make(std::shared_ptr<Transport> transport, uint32_t handle,
                                 Stability stability) noexcept;

    RemoteBinder* asRemote() noexcept override { return this; }
    uint32_t handle() const noexcept { return handle_; }
    Transport& transport() const noexcept { return *transport_; }
    const std::shared_ptr<Transport>& sharedTransport() const noexcept { return transport_; }

    // The connection is gone: marks the binder dead and calls each linked
    // death recipient once, on this thread. Later calls do nothing.
    void onTransportDead() noexcept;

    const AIBinder_Class* getClass() const noexcept override {
        return class_.load(std::memory_order_acquire);
    }
    // True when the remote object's descriptor (asked once with
    // kInterfaceTransaction and remembered) equals the class's.
    bool associateClass(const AIBinder_Class* clazz) noexcept override;
    bool isAlive() const noexcept override { return !dead_.load(std::memory_order_acquire); }
    CallingIdentity peerIdentity() const noexcept override { return transport_->peerIdentity(); }
    binder_status_t ping() noexcept override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) noexcept override;
    binder_status_t transact(transaction_code_t code, const AParcel& request, AParcel* reply,
                             binder_flags_t flags) noexcept override;
    binder_status_t linkToDeath(const std::shared_ptr<DeathRecipient>& recipient,
                                void* cookie) noexcept override;
    binder_status_t unlinkToDeath(DeathRecipient& recipient, void* cookie) noexcept override;
    void unlinkAll(const DeathRecipient& recipient) noexcept override;

  private:
    RemoteBinder(std::shared_ptr<Transport> transport, uint32_t handle,
                 Stability stability) noexcept;

    void onLastStrongRef() noexcept override;
    // The remote object's descriptor into `*descriptor`; learned once.
    binder_status_t remoteDescriptor(std::string* descriptor) noexcept;

    const std::shared_ptr<Transport> transport_;
    const uint32_t handle_;
    std::atomic<const AIBinder_Class*> class_{nullptr};

    std::mutex descriptorLock_;
    bool descriptorKnown_ = false;
    std::string descriptor_;

    std::mutex deathLock_;
    std::atomic<bool> dead_{false};
    std::vector<DeathLink> deathLinks_;
};

}  // namespace binder_host
