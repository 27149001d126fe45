/*
 * Publishes this process's binders through the transport and finds services by name. published_
 * holds strong references to what this process offers and lookups_ weak ones to roots found
 * earlier over a connection; both are keyed by registry scope and instance and guarded by lock_.
 * lookUp() repeats lookUpOnce() until it succeeds or the deadline passes; an attempt tries the
 * process's own services, then a remembered root, then a new connection, whose root goes through
 * rememberLookup(). Publishing, withdrawing and connecting run without lock_, so a slow peer does
 * not block other callers.
 */
#include "process/ServiceRegistry.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/TransportLog.h"
#include "transport/RemoteBinder.h"

namespace binder_host::process {
namespace {

// How long a new connection may take to hand over its root, unless a
// caller's own, shorter deadline cuts it.
constexpr std::chrono::seconds kHandshakeTimeout{5};
// The least a handshake is given, even when the caller's deadline is nearer.
constexpr std::chrono::milliseconds kShortestHandshake{100};
// Polling for a service that is not there yet: quick at first, then calmer.
constexpr std::chrono::milliseconds kFirstPoll{5};
constexpr std::chrono::milliseconds kLongestPoll{100};

// A C string holds no NUL, so the last one in the key marks where the scope ends: scope "/a" with
// "b/c" and scope "/a/b" with "c" stay apart. instance must not be null.
std::string publishedKey(const std::string& directory, const char* instance) {
    std::string key = directory;
    key.push_back('\0');
    key += instance;
    return key;
}

}  // namespace

binder_exception_t ServiceRegistry::add(AIBinder* binder, const char* instance) noexcept {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    if (binder->asLocal() == nullptr) {
        logTransport("cannot publish %s: only an object of this process can be published",
                     instance);
        return EX_ILLEGAL_ARGUMENT;
    }
    try {
        const std::string scope = transport_.registryScope();
        if (scope.empty()) return EX_ILLEGAL_STATE;
        std::unique_ptr<Publication> publication;
        switch (transport_.publish(scope, instance, Sp<AIBinder>(binder), &publication)) {
            case PublishOutcome::kPublished:
                break;
            case PublishOutcome::kBadName:
                return EX_ILLEGAL_ARGUMENT;
            case PublishOutcome::kNotPublished:
                return EX_ILLEGAL_STATE;
        }
        std::lock_guard<std::mutex> guard(lock_);
        // The map keeps a strong reference, so the binder lives at least until remove() or another
        // add() under the same key.
        published_[publishedKey(scope, instance)] =
                Published{Sp<AIBinder>(binder), std::move(publication)};
    } catch (const std::bad_alloc&) {
        return EX_ILLEGAL_STATE;
    }
    return EX_NONE;
}

// Finds only what was published under the scope in force now.
bool ServiceRegistry::remove(const char* instance) noexcept {
    if (instance == nullptr) return false;
    Published removed;
    try {
        const std::string key = publishedKey(transport_.registryScope(), instance);
        std::lock_guard<std::mutex> guard(lock_);
        auto found = published_.find(key);
        if (found == published_.end()) return false;
        // Moved out so that withdraw() and the release of the binder come after the guard's block,
        // without lock_.
        removed = std::move(found->second);
        published_.erase(found);
    } catch (const std::bad_alloc&) {
        return false;
    }
    removed.publication->withdraw();
    return true;
}

// Takes out the remembered roots that nobody holds strongly any more, so that lookups_ does not
// keep growing with dead entries. lock_ must be held.
void ServiceRegistry::takeExpiredLookupsLocked(std::vector<Wp<AIBinder>>* expired) noexcept {
    for (auto entry = lookups_.begin(); entry != lookups_.end();) {
        // A dead binder's weak reference keeps its connection's memory.
        if (entry->second.unsafeGet()->strongCount() > 0) {
            ++entry;
            continue;
        }
        try {
            expired->push_back(std::move(entry->second));
        } catch (const std::bad_alloc&) {
            // Dropped here, under the lock, after all: it frees memory only.
        }
        entry = lookups_.erase(entry);
    }
}

// Two threads may have connected to the same service at once: the second to arrive here gets the
// first's live binder, so both share one. The reference not given out goes to *unused, which the
// caller destroys after lock_ is released.
Sp<AIBinder> ServiceRegistry::rememberLookup(const std::string& key, Sp<AIBinder> root,
                                             Sp<AIBinder>* unused) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = lookups_.find(key);
    if (found == lookups_.end()) {
        lookups_.emplace(key, Wp<AIBinder>(root.get()));
        return root;
    }
    Sp<AIBinder> earlier = found->second.promote();
    if (earlier && earlier->isAlive() && earlier->asRemote() != nullptr &&
        earlier->asRemote()->transport().peerConnected()) {
        *unused = std::move(root);
        return earlier;
    }
    *unused = std::move(earlier);
    found->second = Wp<AIBinder>(root.get());
    return root;
}

Lookup ServiceRegistry::lookUpOnce(const char* instance, std::chrono::milliseconds handshake,
                                   bool* refusalLogged) noexcept {
    try {
        const std::string scope = transport_.registryScope();
        const std::string key = publishedKey(scope, instance);
        // Declared before the lock, so that what is dropped goes after it.
        std::vector<Wp<AIBinder>> expired;
        Sp<AIBinder> known;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = published_.find(key);
            if (found != published_.end()) {
                // A service of this process is given out as the local binder itself, with no
                // connection made.
                return Lookup{found->second.binder, LookupOutcome::kFound};
            }
            takeExpiredLookupsLocked(&expired);
            auto looked = lookups_.find(key);
            if (looked != lookups_.end()) known = looked->second.promote();
        }
        // A binder whose connection died stays remembered until a new
        // lookup replaces it: the service may have been started again. A
        // service that just died is not given out even before its binder
        // has learned of the death.
        if (known && known->isAlive() && known->asRemote() != nullptr &&
            known->asRemote()->transport().peerConnected()) {
            return Lookup{std::move(known), LookupOutcome::kFound};
        }
        known.reset();
        Connected connected = transport_.connect(scope, instance, handshake);
        if (connected.outcome == LookupOutcome::kRefused) {
            if (!*refusalLogged) {
                logTransport("cannot look up %s: %s", instance, connected.whyRefused.c_str());
            }
            *refusalLogged = true;
            return Lookup{nullptr, LookupOutcome::kRefused};
        }
        if (!connected.root) {
            // kFound without a root becomes kAbsent, so that kFound comes with a binder.
            return Lookup{nullptr, connected.outcome == LookupOutcome::kFound
                                           ? LookupOutcome::kAbsent
                                           : connected.outcome};
        }
        Sp<AIBinder> unused;
        return Lookup{rememberLookup(key, std::move(connected.root), &unused),
                      LookupOutcome::kFound};
    } catch (const std::bad_alloc&) {
        return Lookup{};
    }
}

// No patience value waits for ever, zero makes one attempt, and a positive one bounds the retries.
// A refusal is retried just as an absent service is.
Lookup ServiceRegistry::lookUp(const char* instance,
                               std::optional<std::chrono::milliseconds> patience) noexcept {
    if (instance == nullptr) return Lookup{};
    using Clock = std::chrono::steady_clock;
    const bool bounded = patience && patience->count() > 0;
    const auto deadline = patience ? Clock::now() + *patience : Clock::time_point::max();
    std::chrono::milliseconds pause = kFirstPoll;
    bool refusalLogged = false;
    for (;;) {
        std::chrono::milliseconds handshake = kHandshakeTimeout;
        if (bounded) {
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // With 30 ms left the handshake still gets 100 ms, with 2000 ms it gets 2000, and with
            // 8000 ms it is cut to 5000. Zero patience is not bounded, so its one attempt has the
            // full 5 seconds.
            handshake = std::clamp<std::chrono::milliseconds>(left, kShortestHandshake,
                                                              kHandshakeTimeout);
        }
        // refusalLogged outlives the attempts, so a refusal repeated while polling is logged once
        // per lookUp().
        Lookup found = lookUpOnce(instance, handshake, &refusalLogged);
        if (found.outcome == LookupOutcome::kFound) return found;
        const auto now = Clock::now();
        if (now >= deadline) return found;
        // Another handshake with what little is left would only overrun the
        // deadline by the shortest handshake.
        if (bounded && found.outcome == LookupOutcome::kNotResponding &&
            deadline - now < kShortestHandshake) {
            return found;
        }
        std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 5, 10, 20, 40, 80 and then 100 ms, as 160 is cut to the limit; the sleep
        // above is shortened when the deadline is nearer.
        pause = std::min(pause * 2, kLongestPoll);
    }
}

Sp<AIBinder> ServiceRegistry::find(const char* instance,
                                   std::optional<std::chrono::milliseconds> patience) noexcept {
    return lookUp(instance, patience).binder;
}

}  // namespace binder_host::process
