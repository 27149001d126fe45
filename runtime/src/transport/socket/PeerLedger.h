// What the peers of a process make it hold, summed over its connections: the
// bytes of frame read buffers and send queues, and the connections
// themselves, against the process's PeerBounds.
//
// Each connection keeps an Account in the ledger. Charging an account is one
// atomic add to it and one to the process's sum; the sum passing the budget
// asks for a sweep (through the hook, on a serving thread, outside every
// connection's lock), which disconnects the largest holders until the
// process is back well under its budget. Everyone else is not touched.
//
// After a burst (more than kBurstShare of the budget held) has passed (less
// than kCalmShare held), the ledger asks for the C allocator to give its
// free memory back to the system: what the peers' calls and replies made it
// take besides the buffers accounted here.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "transport/socket/PeerBounds.h"

namespace binder_host::socket {

class PeerLedger {
  public:
    // What a sweep disconnects.
    class Holder {
      public:
        virtual ~Holder() = default;
        // Disconnects the peer, logging `why`; any thread, no lock held.
        virtual void shed(const std::string& why) noexcept = 0;
    };

    // One connection's part. Not copied or moved once entered.
    class Account {
      public:
        explicit Account(PeerLedger& ledger) noexcept : ledger_(ledger) {}
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Any thread.
        void charge(size_t bytes) noexcept;
        void refund(size_t bytes) noexcept;
        size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }

      private:
        friend class PeerLedger;
        PeerLedger& ledger_;
        std::atomic<size_t> held_{0};
        // On the ledger's list, under its lock.
        std::weak_ptr<Holder> holder_;
        Account* next_ = nullptr;
        Account* previous_ = nullptr;
        bool entered_ = false;
    };

    // Shares of the budget, as divisors.
    static constexpr size_t kBurstShare = 4;
    static constexpr size_t kCalmShare = 32;

    enum class Chore {
        kSweep,  // sweep()
        kTrim,   // trim(), once what the burst left has gone too
    };
    // Asks for `chore` to run soon on a thread that holds no lock of a
    // connection's; false when it cannot. Called with such a lock held.
    using ChoreHook = bool (*)(void* cookie, Chore chore);

    explicit PeerLedger(const PeerBounds& bounds) noexcept : bounds_(bounds) {}
    PeerLedger(const PeerLedger&) = delete;
    PeerLedger& operator=(const PeerLedger&) = delete;

    // Set once, before any account is charged.
    void setChoreHook(ChoreHook hook, void* cookie) noexcept;

    const PeerBounds& bounds() const noexcept { return bounds_; }

    // A connection starts: it counts against the connection bound, and a
    // sweep may disconnect it through `holder`.
    void enter(Account& account, std::weak_ptr<Holder> holder) noexcept;
    // It ended; its account may still hold bytes until it is destroyed.
    void leave(Account& account) noexcept;

    size_t connections() const noexcept { return connections_.load(std::memory_order_relaxed); }
    size_t heldBytes() const noexcept { return held_.load(std::memory_order_relaxed); }

    // Disconnects the largest holders while the process is over its budget,
    // until it holds at most three quarters of it.
    void sweep() noexcept;
    // Gives the allocator's free memory back to the system.
    static void trim() noexcept;

  private:
    void overBudget() noexcept;
    bool ask(Chore chore) noexcept;

    const PeerBounds bounds_;
    std::atomic<size_t> held_{0};
    std::atomic<size_t> connections_{0};
    std::atomic<bool> sweepAsked_{false};
    // More than kBurstShare of the budget was held since the last trim.
    std::atomic<bool> burst_{false};
    std::atomic<ChoreHook> choreHook_{nullptr};
    std::atomic<void*> choreCookie_{nullptr};
    std::mutex lock_;  // the list
    Account* accounts_ = nullptr;
};

}  // namespace binder_host::socket
