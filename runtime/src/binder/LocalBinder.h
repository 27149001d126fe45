// A binder object that lives in this process: a class and its user data.
#pragma once

#include <atomic>
#include <cstdint>

#include "binder/BinderClass.h"
#include "binder/CallingIdentity.h"
#include "object/Binder.h"

namespace binder_host {

// Told when a watched local binder gets its first peer that holds it, or
// loses its last (see LocalBinder::watchPeerHolds). It runs on the thread
// that counted the change, under the lock of the connection that changed,
// so it must neither block nor call back into a connection.
using PeerHoldObserver = void (*)(void* cookie);

class LocalBinder final : public AIBinder {
  public:
    // A new binder with one strong reference owned by the caller, its user
    // data made by the class's onCreate(args); null when memory is exhausted
    // (onCreate is not called then).
    static LocalBinder* make(const AIBinder_Class& clazz, void* args) noexcept;

    const AIBinder_Class& binderClass() const noexcept { return clazz_; }

    const AIBinder_Class* getClass() const noexcept override { return &clazz_; }
    bool associateClass(const AIBinder_Class* clazz) noexcept override { return clazz == &clazz_; }
    void* getUserData() const noexcept override { return userData_; }
    bool isAlive() const noexcept override { return true; }
    binder_status_t ping() noexcept override { return STATUS_OK; }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) noexcept override;
    CallingIdentity peerIdentity() const noexcept override { return processIdentity(); }
    // The in-process path: dispatchTransaction() on the calling thread, with
    // this process as the caller.
    binder_status_t transact(transaction_code_t code, const AParcel& request, AParcel* reply,
                             binder_flags_t flags) noexcept override;

    // Peers that hold this binder: each connection whose peer holds a
    // strong reference counts once, from its first reference to its last
    // (the connection's export table counts).
    void peerHoldAdded() noexcept;
    void peerHoldDropped() noexcept;
    bool heldByPeers() const noexcept { return peerHolds_.load(std::memory_order_acquire) > 0; }

    // From now on, `observer(cookie)` runs whenever heldByPeers() changes.
    // Set once, before the binder is published; later calls do nothing.
    void watchPeerHolds(PeerHoldObserver observer, void* cookie) noexcept;

  private:
    explicit LocalBinder(const AIBinder_Class& clazz) noexcept
        : AIBinder(Stability::kLocal, this), clazz_(clazz) {}

    void onLastStrongRef() noexcept override;

    const AIBinder_Class& clazz_;
    void* userData_ = nullptr;
    std::atomic<uint32_t> peerHolds_{0};
    std::atomic<PeerHoldObserver> holdObserver_{nullptr};
    std::atomic<void*> holdCookie_{nullptr};
};

}  // namespace binder_host
