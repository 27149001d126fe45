#include "transport/socket/SharedRoot.h"

#include <new>
#include <utility>

namespace binder_host::socket {
namespace {

// The call this thread waits for on a shared root, if any: a call it makes
// meanwhile on the same binder goes over the same connection.
struct ActiveCall {
    const SharedRoot* root = nullptr;
    size_t member = 0;
};
thread_local ActiveCall tActive;
// The member this thread's last call took: taken again while it is free, so
// that each thread keeps to a connection of its own, which then finds the
// thread coming back to it (see Dispatcher.h on lingering).
thread_local ActiveCall tLast;

}  // namespace

Sp<AIBinder> SharedRoot::make(std::shared_ptr<SocketConnection> first, Sp<AIBinder> root,
                              Connect connect, Sp<AIBinder>* unshared) noexcept {
    RemoteBinder* remote = root ? root->asRemote() : nullptr;
    if (remote == nullptr) {
        *unshared = std::move(root);
        return nullptr;
    }
    std::shared_ptr<SharedRoot> shared;
    try {
        shared.reset(new SharedRoot(std::move(connect)));
    } catch (const std::bad_alloc&) {
        *unshared = std::move(root);
        return nullptr;
    }
    Sp<RemoteBinder> binder = RemoteBinder::make(shared, remote->handle(), remote->stability());
    if (!binder) {
        *unshared = std::move(root);
        return nullptr;
    }
    shared->binder_ = binder.get();
    if (!shared->join(std::move(first), root)) {
        // Nothing refers to the new binder: dropped, it releases nothing.
        *unshared = std::move(root);
        return nullptr;
    }
    // `root` goes now; its handle is the shared binder's.
    return Sp<AIBinder>(std::move(binder));
}

bool SharedRoot::join(std::shared_ptr<SocketConnection> connection,
                      const Sp<AIBinder>& root) noexcept {
    const size_t index = count_.load(std::memory_order_relaxed);
    if (index >= members_.size()) return false;
    Member& member = members_[index];
    if (!connection->shareRoot(root, binder_, &member.handle)) return false;
    member.connection = std::move(connection);
    count_.store(index + 1, std::memory_order_release);
    return true;
}

size_t SharedRoot::takeMember() noexcept {
    const size_t count = count_.load(std::memory_order_acquire);
    if (tLast.root == this && tLast.member < count) {
        uint32_t idle = 0;
        if (members_[tLast.member].waiting.compare_exchange_strong(idle, 1,
                                                                   std::memory_order_relaxed)) {
            return tLast.member;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t idle = 0;
        if (members_[i].waiting.compare_exchange_strong(idle, 1, std::memory_order_relaxed)) {
            return i;
        }
    }
    size_t chosen = grow();
    if (chosen == kNoMember) {
        chosen = 0;
        const size_t now = count_.load(std::memory_order_acquire);
        for (size_t i = 1; i < now; ++i) {
            if (members_[i].waiting.load(std::memory_order_relaxed) <
                members_[chosen].waiting.load(std::memory_order_relaxed)) {
                chosen = i;
            }
        }
    }
    members_[chosen].waiting.fetch_add(1, std::memory_order_relaxed);
    return chosen;
}

size_t SharedRoot::grow() noexcept {
    // A thread that finds another opening a connection shares one instead
    // of waiting for it.
    std::unique_lock<std::mutex> lock(growLock_, std::try_to_lock);
    if (!lock.owns_lock()) return kNoMember;
    const size_t index = count_.load(std::memory_order_relaxed);
    if (index >= members_.size() || !connect_) return kNoMember;
    Sp<AIBinder> root;
    std::shared_ptr<SocketConnection> connection = connect_(&root);
    if (!connection || !join(std::move(connection), root)) return kNoMember;
    // `root` goes when this returns; its handle is the shared binder's now.
    return index;
}

binder_status_t SharedRoot::transact(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply,
                                     binder_flags_t flags) noexcept {
    (void)handle;
    if ((flags & FLAG_ONEWAY) != 0) {
        const Member& first = members_[0];
        return first.connection->transact(first.handle, code, request, reply, flags);
    }
    if (tActive.root == this) {
        const Member& same = members_[tActive.member];
        return same.connection->transact(same.handle, code, request, reply, flags);
    }
    const size_t index = takeMember();
    Member& member = members_[index];
    const ActiveCall outer = tActive;
    tActive = ActiveCall{this, index};
    tLast = tActive;
    const binder_status_t status =
            member.connection->transact(member.handle, code, request, reply, flags);
    tActive = outer;
    member.waiting.fetch_sub(1, std::memory_order_relaxed);
    return status;
}

void SharedRoot::releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept {
    (void)handle;
    const size_t count = count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i)
        members_[i].connection->releaseHandle(members_[i].handle, binder);
}

bool SharedRoot::peerConnected() const noexcept {
    return members_[0].connection->peerConnected();
}

CallingIdentity SharedRoot::peerIdentity() const noexcept {
    return members_[0].connection->peerIdentity();
}

bool SharedRoot::handleOn(const Transport& connection, const RemoteBinder& binder,
                          uint32_t* handle) const noexcept {
    if (&binder != binder_) return false;
    const size_t count = count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        if (members_[i].connection.get() == &connection) {
            *handle = members_[i].handle;
            return true;
        }
    }
    return false;
}

}  // namespace binder_host::socket
