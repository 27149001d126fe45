/*
 * Keeps two running sums of bytes, one per account and one for the process, and acts when the
 * process's sum crosses a threshold. Charges and refunds touch only atomics and at most ask the
 * hook for a chore, so they can run under a connection's lock. The list of accounts has its own
 * mutex, which sweep() holds only while it copies the holders, before it sheds the largest.
 */
#include "transport/socket/PeerLedger.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "status/Fatal.h"

namespace binder_host::socket {

PeerLedger::Account::~Account() {
    // Off the list first, so that a sweep walking it under the lock cannot reach an account being
    // destroyed.
    ledger_.leave(*this);
    // Bytes never refunded leave the process's sum here, without asking for a trim.
    ledger_.held_.fetch_sub(held_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void PeerLedger::Account::charge(size_t bytes) noexcept {
    held_.fetch_add(bytes, std::memory_order_relaxed);
    const size_t total = ledger_.held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    const size_t budget = ledger_.bounds_.bufferBudget;
    // With a budget of 256 MiB, a burst starts above 64 MiB and ends below 8 MiB; the wide gap
    // keeps small swings from causing repeated trims. Loading first spares the shared flag a write
    // on each charge during a burst.
    if (total > budget / kBurstShare && !ledger_.burst_.load(std::memory_order_relaxed)) {
        ledger_.burst_.store(true, std::memory_order_relaxed);
    }
    if (total > budget) ledger_.overBudget();
}

void PeerLedger::Account::refund(size_t bytes) noexcept {
    // fetch_sub returns the value before the subtraction, so a smaller one means the account has
    // just wrapped below zero.
    if (held_.fetch_sub(bytes, std::memory_order_relaxed) < bytes) {
        fatal("PeerLedger: an account was refunded more than it was charged");
    }
    const size_t total = ledger_.held_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
    if (total < ledger_.bounds_.bufferBudget / kCalmShare &&
        ledger_.burst_.load(std::memory_order_relaxed) &&
        ledger_.burst_.exchange(false, std::memory_order_relaxed)) {
        ledger_.ask(Chore::kTrim);
    }
}

void PeerLedger::setChoreHook(ChoreHook hook, void* cookie) noexcept {
    // The cookie goes first, so a thread that sees the hook also sees its cookie.
    choreCookie_.store(cookie);
    choreHook_.store(hook);
}

bool PeerLedger::ask(Chore chore) noexcept {
    ChoreHook hook = choreHook_.load();
    return hook != nullptr && hook(choreCookie_.load(), chore);
}

void PeerLedger::trim() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void PeerLedger::overBudget() noexcept {
    // One sweep asked for at a time; a charge after it has begun asks again.
    if (sweepAsked_.exchange(true)) return;
    // When the chore cannot be taken on, the flag is cleared again, or no later charge could ask
    // for a sweep.
    if (!ask(Chore::kSweep)) sweepAsked_.store(false);
}

void PeerLedger::enter(Account& account, std::weak_ptr<Holder> holder) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (account.entered_) return;
    account.holder_ = std::move(holder);
    account.entered_ = true;
    account.previous_ = nullptr;
    account.next_ = accounts_;
    if (accounts_ != nullptr) accounts_->previous_ = &account;
    accounts_ = &account;
    connections_.fetch_add(1, std::memory_order_relaxed);
}

void PeerLedger::leave(Account& account) noexcept {
    // Declared before the guard, so it is destroyed after the guard has unlocked.
    std::weak_ptr<Holder> holder;
    std::lock_guard<std::mutex> guard(lock_);
    if (!account.entered_) return;
    account.entered_ = false;
    if (account.previous_ != nullptr) {
        account.previous_->next_ = account.next_;
    } else {
        accounts_ = account.next_;
    }
    if (account.next_ != nullptr) account.next_->previous_ = account.previous_;
    account.next_ = nullptr;
    account.previous_ = nullptr;
    // Released outside the lock: a weak reference's control block may go.
    holder = std::move(account.holder_);
    connections_.fetch_sub(1, std::memory_order_relaxed);
}

void PeerLedger::sweep() noexcept {
    // Cleared first: a charge from now on asks for another sweep.
    sweepAsked_.store(false);
    const size_t budget = bounds_.bufferBudget;
    size_t total = held_.load(std::memory_order_relaxed);
    if (total <= budget) return;
    std::vector<std::pair<size_t, std::weak_ptr<Holder>>> holders;
    try {
        // The guard ends with this block, so shed() runs without the list's lock, which leave()
        // also takes.
        std::lock_guard<std::mutex> guard(lock_);
        for (Account* account = accounts_; account != nullptr; account = account->next_) {
            const size_t held = account->held();
            if (held > 0) holders.emplace_back(held, account->holder_);
        }
    } catch (const std::bad_alloc&) {
        // Without the list nobody can be picked; the next charge asks again.
        return;
    }
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // Down to three quarters, so that the sweep is not asked for again by
    // the next frame.
    const size_t target = budget / 4 * 3;
    const size_t found = total;
    for (auto& [held, weak] : holders) {
        if (total <= target) break;
        std::shared_ptr<Holder> holder = weak.lock();
        // A connection already gone is skipped and its bytes are not counted as freed.
        if (!holder) continue;
        char why[160];
        std::snprintf(why, sizeof why,
                      "the process holds %zu bytes for its peers, over its budget of %zu; this "
                      "peer holds %zu, among the most",
                      found, budget, held);
        holder->shed(why);
        // An estimate from the copied figures, as the buffers may be refunded later; the min keeps
        // it from wrapping below zero.
        total -= std::min(total, held);
    }
}

}  // namespace binder_host::socket
