// The object behind the C type AIBinder: the base of every binder object,
// with its reference counts.
//
// Counts follow the usual strong/weak split. Every strong reference also
// holds one weak reference; when the strong count reaches 0 the object's
// onLastStrongRef() runs once (a local binder releases its user data, a
// remote one releases its handle), and when the weak count reaches 0 the
// memory goes. A weak reference is promoted only while the strong count is
// above 0, never from 0, so nothing comes back to life after its last strong
// reference.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "object/Stability.h"

namespace binder_host {
struct CallingIdentity;
class DeathRecipient;
class LocalBinder;
class RemoteBinder;
}  // namespace binder_host

struct AIBinder {
  public:
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;

    // Inline, as every transaction takes and drops references; the memory
    // orders are explained in Binder.cpp, beside the paths out of line.
    //
    // The caller must already hold a strong reference.
    void incStrong() const noexcept {
        incWeak();
        if (strong_.fetch_add(1, std::memory_order_relaxed) <= 0) strongTakenAfterLast();
    }
    // Aborts if the strong count would go below zero.
    void decStrong() const noexcept {
        const int32_t previous = strong_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous <= 1) lastOrBelowStrong(previous);
        decWeak();
    }
    // A new strong reference while the object lives, else false. The caller
    // must hold a weak reference.
    bool tryIncStrong() const noexcept;
    // The caller must already hold a strong or weak reference.
    void incWeak() const noexcept {
        if (weak_.fetch_add(1, std::memory_order_relaxed) <= 0) weakTakenAfterLast();
    }
    void decWeak() const noexcept {
        const int32_t previous = weak_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous <= 1) lastOrBelowWeak(previous);
    }
    int32_t strongCount() const noexcept { return strong_.load(std::memory_order_relaxed); }

    // Not virtual: every in-process call asks it.
    binder_host::LocalBinder* asLocal() noexcept { return local_; }
    virtual binder_host::RemoteBinder* asRemote() noexcept { return nullptr; }
    bool isRemote() const noexcept { return const_cast<AIBinder*>(this)->asRemote() != nullptr; }

    binder_host::Stability stability() const noexcept {
        return stability_.load(std::memory_order_relaxed);
    }
    void setStability(binder_host::Stability stability) noexcept {
        stability_.store(stability, std::memory_order_relaxed);
    }

    // The class of a local binder, or the class a remote one was associated
    // with; null otherwise.
    virtual const AIBinder_Class* getClass() const noexcept = 0;
    // AIBinder_associateClass for a non-null binder and class.
    virtual bool associateClass(const AIBinder_Class* clazz) noexcept = 0;
    virtual void* getUserData() const noexcept { return nullptr; }
    virtual bool isAlive() const noexcept = 0;
    virtual binder_status_t ping() noexcept = 0;
    virtual binder_status_t dump(int fd, const char** args, uint32_t numArgs) noexcept = 0;
    // Who serves a transaction sent to this binder: this process for a local
    // one; for a remote one what its transport knows of the peer (pid and
    // uid -1 when nothing). Callers include binder/CallingIdentity.h.
    virtual binder_host::CallingIdentity peerIdentity() const noexcept = 0;

    // One transaction, with flags already checked. `request` is positioned
    // at 0 and holds the interface token first for call codes. `reply` is an
    // empty parcel for a two-way call and null for a one-way call; on success
    // the caller moves it to position 0.
    virtual binder_status_t transact(transaction_code_t code, const AParcel& request,
                                     AParcel* reply, binder_flags_t flags) noexcept = 0;

    // Death notification; only remote binders can die apart from this
    // process, so the defaults refuse.
    virtual binder_status_t linkToDeath(
            const std::shared_ptr<binder_host::DeathRecipient>& recipient, void* cookie) noexcept {
        (void)recipient;
        (void)cookie;
        return STATUS_INVALID_OPERATION;
    }
    virtual binder_status_t unlinkToDeath(binder_host::DeathRecipient& recipient,
                                          void* cookie) noexcept {
        (void)recipient;
        (void)cookie;
        return STATUS_NAME_NOT_FOUND;
    }
    // Drops every link of `recipient` (it is being deleted).
    virtual void unlinkAll(const binder_host::DeathRecipient& recipient) noexcept {
        (void)recipient;
    }

  protected:
    explicit AIBinder(binder_host::Stability stability) noexcept : stability_(stability) {}
    // The one subclass that lives in this process sets it to itself.
    explicit AIBinder(binder_host::Stability stability, binder_host::LocalBinder* local) noexcept
        : local_(local), stability_(stability) {}
    // Runs only when the weak count reaches 0.
    virtual ~AIBinder() = default;

    // Runs exactly once, on the thread that dropped the last strong
    // reference, before the memory may go.
    virtual void onLastStrongRef() noexcept = 0;

  private:
    // The rare ends of the counts, out of line: a count taken from 0 or
    // below (fatal), and a count reaching 0 (the last reference) or going
    // below it (fatal).
    [[noreturn]] static void strongTakenAfterLast() noexcept;
    [[noreturn]] static void weakTakenAfterLast() noexcept;
    void lastOrBelowStrong(int32_t previous) const noexcept;
    void lastOrBelowWeak(int32_t previous) const noexcept;

    binder_host::LocalBinder* const local_ = nullptr;
    // A new object starts with the one strong reference its maker hands out.
    mutable std::atomic<int32_t> strong_{1};
    mutable std::atomic<int32_t> weak_{1};
    std::atomic<binder_host::Stability> stability_;
};
