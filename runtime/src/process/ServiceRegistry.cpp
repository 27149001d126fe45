#include "process/ServiceRegistry.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "process/RegistryDirectory.h"
#include "transport/socket/InstanceName.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/SocketConnection.h"
#include "transport/socket/TransportLog.h"

namespace binder_host::process {
namespace {

using socket::logTransport;
using socket::UniqueFd;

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

// Connections accepted per round of the loop, so that a storm of them does
// not keep the loop from the other listening sockets.
constexpr int kAcceptsPerRound = 64;
// How long a listening socket is not polled after accept() failed for want
// of descriptors or memory: polling it sooner would only fail again, at
// full speed.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// One log line per interval for each kind of refusal a peer can repeat.
constexpr std::chrono::seconds kRefusalLogInterval{10};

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

    bool service(short events) noexcept override {
        if (backingOff() || (events & POLLIN) == 0) return true;
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            UniqueFd client;
            const Accepted accepted = acceptOne(&client);
            if (accepted == Accepted::kRetry) continue;
            if (accepted != Accepted::kConnection) break;
            if (!admit()) continue;
            socket::PeerCredentials peer;
            if (!socket::readPeerCredentials(client.get(), &peer)) continue;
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
        if (refusals_.allow(&held)) {
            logTransport(
                    "service %s: closing a new connection: the process has %zu, its bound "
                    "(%zu more closed since the last line)",
                    instance_.c_str(), bound, held);
        }
        return false;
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
    socket::LogThrottle acceptFailures_{kRefusalLogInterval};
    socket::LogThrottle refusals_{kRefusalLogInterval};
};

}  // namespace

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
        if (!loop_.add(std::move(published))) return EX_ILLEGAL_STATE;
        std::lock_guard<std::mutex> guard(lock_);
        published_[publishedKey(path, instance)] = Sp<AIBinder>(binder);
    } catch (const std::bad_alloc&) {
        return EX_ILLEGAL_STATE;
    }
    return EX_NONE;
}

Sp<AIBinder> ServiceRegistry::findNow(const char* instance) noexcept {
    try {
        const std::string path = RegistryDirectory::currentPath();
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = published_.find(publishedKey(path, instance));
            if (found != published_.end()) return found->second;
        }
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
                socket::SocketConnection::start(std::move(connected), nullptr, peer, dispatcher_,
                                                std::string("service ") + instance);
        if (!connection) return nullptr;
        return connection->takeRoot(kHandshakeTimeout);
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
