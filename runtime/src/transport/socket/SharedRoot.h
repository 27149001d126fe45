// One binder for a service's root object, reached over a few connections
// to the service: what a lookup gives, so that every lookup of the service
// gets the same AIBinder while threads of this process still call it at
// once without queueing behind one socket.
//
// A single connection serves several waiting threads by having one of them
// read for all and wake the others, a wake-up more per call, and the reader
// role goes round; a thread of its own per connection reads its own reply.
// So a two-way call takes a connection on which no call of this process
// waits, and another connection is opened, up to kMaxSharedRootConnections,
// when every one has a call waiting; beyond that the least busy one is
// shared. Two kinds of call keep to one connection:
// - one-way calls all go over the first connection, so that they keep their
//   order (the peer runs one-way calls to one object in the order they
//   arrive on a connection);
// - a call made while this thread waits for a call on this binder (from a
//   callback the peer makes meanwhile) goes over the connection it waits
//   on, so the peer can serve it as a nested call, on the thread that waits
//   for us.
//
// The root's handle on every connection gives this binder (SocketConnection
// shareRoot()), and the binder travels in parcels over each of them by that
// connection's handle. Other objects that come over a connection stay that
// connection's binders: the connections have no common names for objects.
// When any of the connections breaks, the binder is dead.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "object/Sp.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {

inline constexpr size_t kMaxSharedRootConnections = 8;

class SharedRoot final : public Transport, public std::enable_shared_from_this<SharedRoot> {
  public:
    // Opens one more connection to the same service: the connection and
    // the root it gave, or a null connection.
    using Connect = std::function<std::shared_ptr<SocketConnection>(Sp<AIBinder>* root)>;

    // The shared binder for `root`, the root `first` gave (takeRoot()); null
    // when memory is exhausted or `root` is not `first`'s root (`root` is
    // then handed back in `*unshared`, for the caller to use as it is).
    static Sp<AIBinder> make(std::shared_ptr<SocketConnection> first, Sp<AIBinder> root,
                             Connect connect, Sp<AIBinder>* unshared) noexcept;

    // Transport.
    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override;
    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override;
    // The first connection's answer: all of them reach one process.
    bool peerConnected() const noexcept override;
    CallingIdentity peerIdentity() const noexcept override;
    bool handleOn(const Transport& connection, const RemoteBinder& binder,
                  uint32_t* handle) const noexcept override;

  private:
    // A cache line each: every call of every thread counts on one.
    struct alignas(64) Member {
        std::shared_ptr<SocketConnection> connection;
        uint32_t handle = 0;
        std::atomic<uint32_t> waiting{0};  // two-way calls of this process in flight
    };

    explicit SharedRoot(Connect connect) noexcept : connect_(std::move(connect)) {}

    // Makes `connection`, whose root is `root`, a member; its root's handle
    // gives `binder_` from now on. False when it cannot be shared.
    bool join(std::shared_ptr<SocketConnection> connection, const Sp<AIBinder>& root) noexcept;
    // The member a two-way call of this thread takes (counted waiting).
    size_t takeMember() noexcept;
    // Opens one more member while every member is busy and there is room;
    // its index, or kNoMember.
    size_t grow() noexcept;

    static constexpr size_t kNoMember = ~size_t{0};

    const Connect connect_;
    RemoteBinder* binder_ = nullptr;  // owns this transport; set once by make()
    // Members are added, never removed, and published by count_ (release):
    // readers look at the first count_ without a lock.
    std::array<Member, kMaxSharedRootConnections> members_;
    std::atomic<size_t> count_{0};
    std::mutex growLock_;  // one connection opened at a time
};

}  // namespace binder_host::socket
