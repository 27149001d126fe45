// The listening socket of one published instance, on the listening
// sockets' event loop: every connection accepted there, from a peer of this
// user or root and within the process's connection bound, starts with the
// service's binder as its root.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/TransportLog.h"
#include "base/UniqueFd.h"
#include "object/Sp.h"
#include "transport/socket/Dispatcher.h"
#include "transport/socket/EventLoop.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/RegistryDirectory.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {

// Connections accepted per round of the loop, so that a storm of them does
// not keep the loop from the other listening sockets.
inline constexpr int kAcceptsPerRound = 64;
// How long a listening socket is not polled after accept() failed for want
// of descriptors or memory: polling it sooner would only fail again, at
// full speed.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};
// One log line per interval for each kind of refusal a peer can repeat,
// with a count of those not logged, so that a flood of them cannot flood
// standard error.
inline constexpr std::chrono::seconds kRefusalLogInterval{10};

class PublishedService final : public EventSource {
  public:
    PublishedService(std::string instance, ServiceListener listener, Sp<AIBinder> binder,
                     Dispatcher& dispatcher)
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
            PeerCredentials peer;
            if (!readPeerCredentials(client.get(), &peer)) continue;
            // Only this user and root may call; anyone else is closed on
            // before a byte is read or sent.
            if (!isTrustedPeer(peer)) {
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
        const PeerLedger& ledger = dispatcher_.ledger();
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

    void refuseStranger(const PeerCredentials& peer) noexcept {
        size_t held = 0;
        if (strangers_.allow(&held)) {
            logTransport(
                    "service %s refused a connection from uid %u (pid %d): neither this user "
                    "nor root (%zu more refused since the last line)",
                    instance_.c_str(), static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid),
                    held);
        }
    }

    void start(UniqueFd client, const PeerCredentials& peer) noexcept {
        try {
            SocketConnection::start(std::move(client), binder_, peer, dispatcher_,
                                    "client of " + instance_);
        } catch (const std::bad_alloc&) {
            // The label could not be made; the client sees its socket close.
        }
    }

    const std::string instance_;
    ServiceListener listener_;
    const Sp<AIBinder> binder_;
    Dispatcher& dispatcher_;
    // Zero while accepting.
    std::chrono::steady_clock::time_point resumeAt_{};
    LogThrottle acceptFailures_{kRefusalLogInterval};
    LogThrottle overBound_{kRefusalLogInterval};
    LogThrottle strangers_{kRefusalLogInterval};
    std::mutex acceptLock_;
    bool withdrawn_ = false;
};

}  // namespace binder_host::socket
