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

#include "process/RegistryDirectory.h"
#include "transport/socket/InstanceName.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/SharedRoot.h"
#include "transport/socket/SocketConnection.h"
#include "transport/socket/TransportLog.h"

namespace binder_host::process {
namespace {

using socket::logTransport;

// How long a new connection may take to hand over its root.
constexpr std::chrono::seconds kHandshakeTimeout{5};
// Polling for a service that is not there yet: quick at first, then calmer.
constexpr std::chrono::milliseconds kFirstPoll{5};
constexpr std::chrono::milliseconds kLongestPoll{100};

std::string publishedKey(const std::string& directory, const char* instance) {
    std::string key = directory;
    key.push_back('\0');
    key += instance;
    return key;
}

// Connects to `instance`'s socket in the registry directory at `path` and
// takes the root the service offers: the connection, with the root in
// `*root`, or null.
std::shared_ptr<socket::SocketConnection> connectToService(const std::string& path,
                                                           const char* instance,
                                                           socket::Dispatcher& dispatcher,
                                                           Sp<AIBinder>* root) noexcept {
    try {
        const std::unique_ptr<RegistryDirectory> directory = RegistryDirectory::open(path);
        if (!directory) return nullptr;
        UniqueFd connected;
        const int error = directory->connect(instance, &connected);
        if (error != 0) {
            // Absent and stale services are ordinary answers, not trouble.
            if (error != ENOENT && error != ECONNREFUSED && error != EINVAL) {
                logTransport("cannot reach service %s: %s", instance, std::strerror(error));
            }
            return nullptr;
        }
        socket::PeerCredentials peer;
        if (!socket::readPeerCredentials(connected.get(), &peer)) return nullptr;
        std::shared_ptr<socket::SocketConnection> connection =
                socket::SocketConnection::start(std::move(connected), nullptr, peer, dispatcher,
                                                std::string("service ") + instance);
        if (!connection) return nullptr;
        *root = connection->takeRoot(kHandshakeTimeout);
        if (!*root) return nullptr;
        return connection;
    } catch (const std::bad_alloc&) {
        return nullptr;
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
    short wantedEvents() noexcept override { return POLLIN; }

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
        if ((events & POLLIN) == 0) return true;
        // A bounded number per round, so that a storm of connections does
        // not keep the loop from the connections already there.
        for (int i = 0; i < 64; ++i) {
            UniqueFd client(::accept4(listener_.socket.get(), nullptr, nullptr,
                                      SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    logTransport("service %s cannot accept a connection: %s", instance_.c_str(),
                                 std::strerror(errno));
                }
                break;
            }
            socket::PeerCredentials peer;
            if (!socket::readPeerCredentials(client.get(), &peer)) continue;
            try {
                socket::SocketConnection::start(std::move(client), binder_, peer, dispatcher_,
                                                "client of " + instance_);
            } catch (const std::bad_alloc&) {
                // The label could not be made; the client sees its socket close.
            }
        }
        return true;
    }

  private:
    const std::string instance_;
    ServiceListener listener_;
    const Sp<AIBinder> binder_;
    socket::Dispatcher& dispatcher_;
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
        const std::unique_ptr<RegistryDirectory> directory = RegistryDirectory::open(path);
        if (!directory) return EX_ILLEGAL_STATE;
        ServiceListener listener;
        const int error = directory->listen(instance, &listener);
        if (error == EINVAL) return EX_ILLEGAL_ARGUMENT;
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

Sp<AIBinder> ServiceRegistry::findNow(const char* instance) noexcept {
    try {
        const std::string path = RegistryDirectory::currentPath();
        const std::string key = publishedKey(path, instance);
        // Declared before the lock, so that what is dropped goes after it.
        std::vector<Wp<AIBinder>> expired;
        Sp<AIBinder> known;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = published_.find(key);
            if (found != published_.end()) return found->second.binder;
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
            return known;
        }
        known.reset();
        Sp<AIBinder> root;
        std::shared_ptr<socket::SocketConnection> connection =
                connectToService(path, instance, dispatcher_, &root);
        if (!connection) return nullptr;
        // More connections to the service are opened as threads of this
        // process call it at once (SharedRoot.h); the binder stays one.
        socket::SharedRoot::Connect more = [path, name = std::string(instance),
                                            &dispatcher = dispatcher_](Sp<AIBinder>* next) {
            return connectToService(path, name.c_str(), dispatcher, next);
        };
        Sp<AIBinder> alone;
        Sp<AIBinder> shared =
                socket::SharedRoot::make(std::move(connection), std::move(root), std::move(more),
                                         &alone);
        Sp<AIBinder> unused;
        return rememberLookup(key, shared ? std::move(shared) : std::move(alone), &unused);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Sp<AIBinder> ServiceRegistry::find(const char* instance,
                                   std::optional<std::chrono::milliseconds> patience) noexcept {
    if (instance == nullptr) return nullptr;
    const auto deadline = patience ? std::chrono::steady_clock::now() + *patience
                                   : std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds pause = kFirstPoll;
    for (;;) {
        if (Sp<AIBinder> found = findNow(instance)) return found;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPoll);
    }
}

}  // namespace binder_host::process
