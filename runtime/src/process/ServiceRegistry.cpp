#include "process/ServiceRegistry.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/TransportLog.h"
#include "process/RegistryDirectory.h"
#include "transport/socket/InstanceName.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/SharedRoot.h"
#include "transport/socket/SocketConnection.h"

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

std::string publishedKey(const std::string& directory, const char* instance) {
    std::string key = directory;
    key.push_back('\0');
    key += instance;
    return key;
}

// Connections accepted per round of the loop, so that a storm of them does
// not keep the loop from the other listening sockets.
constexpr int kAcceptsPerRound = 64;
// How long a listening socket is not polled after accept() failed for want
// of descriptors or memory: polling it sooner would only fail again, at
// full speed.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// One log line per interval for each kind of refusal a peer can repeat,
// with a count of those not logged, so that a flood of them cannot flood
// standard error.
constexpr std::chrono::seconds kRefusalLogInterval{10};

// What one connection to a service's socket gave: the connection with the
// root it offers, or the reason there is none.
struct ServiceConnection {
    std::shared_ptr<socket::SocketConnection> connection;
    Sp<AIBinder> root;
    LookupOutcome outcome = LookupOutcome::kAbsent;
    std::string whyRefused;  // for LookupOutcome::kRefused
};

// Connects to `instance`'s socket in the registry directory at `path` and
// waits at most `handshake` for the root the service offers.
ServiceConnection connectToService(const std::string& path, const char* instance,
                                   socket::Dispatcher& dispatcher,
                                   std::chrono::milliseconds handshake) noexcept {
    ServiceConnection result;
    try {
        const std::optional<std::string> fileName = socket::socketFileNameFor(instance);
        if (!fileName) return result;
        const auto refused = [&result](std::string why) {
            result.outcome = LookupOutcome::kRefused;
            result.whyRefused = std::move(why);
            return std::move(result);
        };
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory =
                RegistryDirectory::open(path, MissingDirectory::kLeave, &whyNot);
        if (!directory) return whyNot.empty() ? std::move(result) : refused(std::move(whyNot));
        // A service that holds its lock but does not answer is stopped or
        // wedged, which its users must be told apart from "not there".
        const auto unanswered = [&] {
            if (directory->registrationOf(*fileName) == Registration::kHeld) {
                result.outcome = LookupOutcome::kNotResponding;
            }
            return std::move(result);
        };
        UniqueFd connected;
        const int error = directory->connect(instance, &connected, &whyNot);
        if (error == EPERM) return refused(std::move(whyNot));
        if (error == ETIMEDOUT) {
            result.outcome = LookupOutcome::kNotResponding;
            return result;
        }
        if (error != 0) {
            // Absent and stale services are ordinary answers, not trouble.
            if (error != ENOENT && error != ECONNREFUSED) {
                logTransport("cannot reach service %s: %s", instance, std::strerror(error));
            }
            return unanswered();
        }
        socket::PeerCredentials peer;
        if (!socket::readPeerCredentials(connected.get(), &peer)) return unanswered();
        // The entry was checked before the connect, but it may have changed
        // since; who accepted is what counts, and nothing is sent to a
        // stranger, not even the hello.
        if (!socket::isTrustedPeer(peer)) {
            return refused("its socket in " + path + " is served by uid " +
                           std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
                           "), neither this user nor root");
        }
        std::shared_ptr<socket::SocketConnection> connection =
                socket::SocketConnection::start(std::move(connected), nullptr, peer, dispatcher,
                                                std::string("service ") + instance);
        if (!connection) return unanswered();
        Sp<AIBinder> root = connection->takeRoot(handshake);
        if (!root) return unanswered();
        result.connection = std::move(connection);
        result.root = std::move(root);
        result.outcome = LookupOutcome::kFound;
        return result;
    } catch (const std::bad_alloc&) {
        return ServiceConnection{};
    }
}

}  // namespace

// The listening socket of one published instance, on the event loop.
class PublishedService final : public socket::EventSource {
  public:
    PublishedService(std::string instance, ServiceListener listener, Sp<AIBinder> binder,
                     socket::Dispatcher& dispatcher)
        : instance_(std::move(instance)),
          listener_(std::move(listener)),
          binder_(std::move(binder)),
          dispatcher_(dispatcher) {}

    int pollFd() const noexcept override { return listener_.socket.get(); }
    short wantedEvents() noexcept override { return backingOff() ? 0 : POLLIN; }
    int timeoutMs() noexcept override {
        if (!backingOff()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                resumeAt_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    }

    // Stops taking connections, from any thread: a connect() from now on
    // is refused as one to a dead service's socket, and the lock goes, so
    // the name can be published again at once. The loop drops the source on
    // its next round.
    void withdraw() noexcept {
        std::lock_guard<std::mutex> guard(acceptLock_);
        withdrawn_ = true;
        ::shutdown(listener_.socket.get(), SHUT_RDWR);
        listener_.lock.reset();
    }

    bool service(short events) noexcept override {
        // Held while connections start, so that once withdraw() returns no
        // new peer can come to hold the binder through this socket.
        std::lock_guard<std::mutex> guard(acceptLock_);
        if (withdrawn_) return false;
        if (backingOff() || (events & POLLIN) == 0) return true;
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            UniqueFd client;
            const Accepted accepted = acceptOne(&client);
            if (accepted == Accepted::kRetry) continue;
            if (accepted != Accepted::kConnection) break;
            if (!admit()) continue;
            socket::PeerCredentials peer;
            if (!socket::readPeerCredentials(client.get(), &peer)) continue;
            // Only this user and root may call; anyone else is closed on
            // before a byte is read or sent.
            if (!socket::isTrustedPeer(peer)) {
                refuseStranger(peer);
                continue;
            }
            start(std::move(client), peer);
        }
        return true;
    }

  private:
    enum class Accepted {
        kConnection,  // a new connection
        kRetry,       // nothing, and trying again at once is right
        kDrained,     // nobody else waits
        kBackOff,     // accept() fails for now; the socket rests
    };

    bool backingOff() const noexcept {
        return resumeAt_ != std::chrono::steady_clock::time_point{} &&
               std::chrono::steady_clock::now() < resumeAt_;
    }

    Accepted acceptOne(UniqueFd* client) noexcept {
        client->reset(
                ::accept4(listener_.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (*client) return Accepted::kConnection;
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) return Accepted::kRetry;
        if (error == EAGAIN || error == EWOULDBLOCK) return Accepted::kDrained;
        // Out of descriptors or memory, or worse: the connection stays in
        // the backlog, and asking again at once would fail again at once.
        resumeAt_ = std::chrono::steady_clock::now() + kAcceptBackOff;
        size_t held = 0;
        if (acceptFailures_.allow(&held)) {
            logTransport(
                    "service %s cannot accept a connection: %s (%zu more failures since "
                    "the last line; retrying every %lld ms)",
                    instance_.c_str(), std::strerror(error), held,
                    static_cast<long long>(kAcceptBackOff.count()));
        }
        return Accepted::kBackOff;
    }

    // Past the connection bound a new connection is closed at once: each
    // one takes a descriptor, and the process needs some for itself.
    bool admit() noexcept {
        const socket::PeerLedger& ledger = dispatcher_.ledger();
        const size_t bound = ledger.bounds().maxConnections;
        if (ledger.connections() < bound) return true;
        size_t held = 0;
        if (overBound_.allow(&held)) {
            logTransport(
                    "service %s: closing a new connection: the process has %zu, its bound "
                    "(%zu more closed since the last line)",
                    instance_.c_str(), bound, held);
        }
        return false;
    }

    void refuseStranger(const socket::PeerCredentials& peer) noexcept {
        size_t held = 0;
        if (strangers_.allow(&held)) {
            logTransport(
                    "service %s refused a connection from uid %u (pid %d): neither this user "
                    "nor root (%zu more refused since the last line)",
                    instance_.c_str(), static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid),
                    held);
        }
    }

    void start(UniqueFd client, const socket::PeerCredentials& peer) noexcept {
        try {
            socket::SocketConnection::start(std::move(client), binder_, peer, dispatcher_,
                                            "client of " + instance_);
        } catch (const std::bad_alloc&) {
            // The label could not be made; the client sees its socket close.
        }
    }

    const std::string instance_;
    ServiceListener listener_;
    const Sp<AIBinder> binder_;
    socket::Dispatcher& dispatcher_;
    // Zero while accepting.
    std::chrono::steady_clock::time_point resumeAt_{};
    LogThrottle acceptFailures_{kRefusalLogInterval};
    LogThrottle overBound_{kRefusalLogInterval};
    LogThrottle strangers_{kRefusalLogInterval};
    std::mutex acceptLock_;
    bool withdrawn_ = false;
};

binder_exception_t ServiceRegistry::add(AIBinder* binder, const char* instance) noexcept {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    if (binder->asLocal() == nullptr) {
        logTransport("cannot publish %s: only an object of this process can be published",
                     instance);
        return EX_ILLEGAL_ARGUMENT;
    }
    if (!socket::socketFileNameFor(instance)) return EX_ILLEGAL_ARGUMENT;
    try {
        const std::string path = RegistryDirectory::currentPath();
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory =
                RegistryDirectory::open(path, MissingDirectory::kCreate, &whyNot);
        if (!directory) {
            logTransport("cannot publish %s: %s", instance, whyNot.c_str());
            return EX_ILLEGAL_STATE;
        }
        ServiceListener listener;
        const int error = directory->listen(instance, &listener);
        if (error == EINVAL) return EX_ILLEGAL_ARGUMENT;
        if (error == EPERM) return EX_ILLEGAL_STATE;  // the entry is logged
        if (error == EADDRINUSE) {
            logTransport("cannot publish %s: a live service holds the name in %s", instance,
                         path.c_str());
            return EX_ILLEGAL_STATE;
        }
        if (error != 0) {
            logTransport("cannot publish %s in %s: %s", instance, path.c_str(),
                         std::strerror(error));
            return EX_ILLEGAL_STATE;
        }
        auto published = std::make_shared<PublishedService>(instance, std::move(listener),
                                                            Sp<AIBinder>(binder), dispatcher_);
        if (!loop_.add(published)) return EX_ILLEGAL_STATE;
        std::lock_guard<std::mutex> guard(lock_);
        published_[publishedKey(path, instance)] = Published{Sp<AIBinder>(binder), published};
    } catch (const std::bad_alloc&) {
        return EX_ILLEGAL_STATE;
    }
    return EX_NONE;
}

bool ServiceRegistry::remove(const char* instance) noexcept {
    if (instance == nullptr) return false;
    Published removed;
    try {
        const std::string key = publishedKey(RegistryDirectory::currentPath(), instance);
        std::lock_guard<std::mutex> guard(lock_);
        auto found = published_.find(key);
        if (found == published_.end()) return false;
        removed = std::move(found->second);
        published_.erase(found);
    } catch (const std::bad_alloc&) {
        return false;
    }
    removed.listener->withdraw();
    loop_.wake();
    return true;
}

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
        const std::string path = RegistryDirectory::currentPath();
        const std::string key = publishedKey(path, instance);
        // Declared before the lock, so that what is dropped goes after it.
        std::vector<Wp<AIBinder>> expired;
        Sp<AIBinder> known;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = published_.find(key);
            if (found != published_.end()) {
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
        ServiceConnection first = connectToService(path, instance, dispatcher_, handshake);
        if (first.outcome == LookupOutcome::kRefused) {
            if (!*refusalLogged) {
                logTransport("cannot look up %s: %s", instance, first.whyRefused.c_str());
            }
            *refusalLogged = true;
            return Lookup{nullptr, LookupOutcome::kRefused};
        }
        if (!first.connection) return Lookup{nullptr, first.outcome};
        // More connections to the service are opened as threads of this
        // process call it at once (SharedRoot.h); the binder stays one.
        socket::SharedRoot::Connect more = [path, name = std::string(instance),
                                            &dispatcher = dispatcher_](Sp<AIBinder>* next) {
            ServiceConnection another =
                    connectToService(path, name.c_str(), dispatcher, kHandshakeTimeout);
            *next = std::move(another.root);
            return std::move(another.connection);
        };
        Sp<AIBinder> alone;
        Sp<AIBinder> shared = socket::SharedRoot::make(std::move(first.connection),
                                                       std::move(first.root), std::move(more),
                                                       &alone);
        Sp<AIBinder> unused;
        return Lookup{rememberLookup(key, shared ? std::move(shared) : std::move(alone), &unused),
                      LookupOutcome::kFound};
    } catch (const std::bad_alloc&) {
        return Lookup{};
    }
}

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
            handshake = std::clamp<std::chrono::milliseconds>(left, kShortestHandshake,
                                                              kHandshakeTimeout);
        }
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
        pause = std::min(pause * 2, kLongestPoll);
    }
}

Sp<AIBinder> ServiceRegistry::find(const char* instance,
                                   std::optional<std::chrono::milliseconds> patience) noexcept {
    return lookUp(instance, patience).binder;
}

}  // namespace binder_host::process
