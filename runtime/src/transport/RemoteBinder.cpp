/*
 * Forwards calls on a peer's object to its Transport and keeps the state that must live on this
 * side: the cached descriptor, the associated class and the list of death links. Transactions
 * built here, such as ping, dump and the descriptor query, go through transact(), which stops at
 * once after death. The dead flag and the links change together under deathLock_, so a link is
 * either handed to onTransportDead() or refused. Descriptor state has its own lock, which is not
 * held during a call to the peer.
 */
#include "transport/RemoteBinder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "binder/BinderClass.h"
#include "binder/RuntimeCodes.h"
#include "parcel/Parcel.h"

namespace binder_host {

Sp<RemoteBinder> RemoteBinder::make(std::shared_ptr<Transport> transport, uint32_t handle,
                                    Stability stability) noexcept {
    return Sp<RemoteBinder>::adopt(new (std::nothrow)
                                           RemoteBinder(std::move(transport), handle, stability));
}

RemoteBinder::RemoteBinder(std::shared_ptr<Transport> transport, uint32_t handle,
                           Stability stability) noexcept
    : AIBinder(stability), transport_(std::move(transport)), handle_(handle) {}

// Recipients are unhooked but not notified, since the object has not died. The list is swapped out
// first so that removeBinder() runs without deathLock_. The handle is given back even when the
// binder is already dead.
void RemoteBinder::onLastStrongRef() noexcept {
    std::vector<DeathLink> links;
    {
        std::lock_guard<std::mutex> guard(deathLock_);
        links.swap(deathLinks_);
    }
    // The recipients hold weak references to this binder; without this they
    // would keep its memory until they are deleted.
    for (const DeathLink& link : links)
        link.recipient->removeBinder(this);
    transport_->releaseHandle(handle_, *this);
}

void RemoteBinder::onTransportDead() noexcept {
    std::vector<DeathLink> links;
    {
        std::lock_guard<std::mutex> guard(deathLock_);
        // A relaxed load is enough here because dead_ is written only under deathLock_. The
        // release store below pairs with the acquire loads made without the lock in transact() and
        // isAlive().
        if (dead_.load(std::memory_order_relaxed)) return;
        dead_.store(true, std::memory_order_release);
        links.swap(deathLinks_);
    }
    // Runs without deathLock_, so a recipient's callback may link or unlink on this binder without
    // deadlock. By then its link has left the list: unlinkToDeath() answers STATUS_NAME_NOT_FOUND
    // and linkToDeath() STATUS_DEAD_OBJECT.
    for (const DeathLink& link : links) {
        link.recipient->notify(link.cookie);
        link.recipient->removeBinder(this);
    }
}

binder_status_t RemoteBinder::transact(transaction_code_t code, const AParcel& request,
                                       AParcel* reply, binder_flags_t flags) noexcept {
    // Only a shortcut: the connection may still break after this check, and then the transport
    // itself has to answer STATUS_DEAD_OBJECT.
    if (dead_.load(std::memory_order_acquire)) return STATUS_DEAD_OBJECT;
    return transport_->transact(handle_, code, request, reply, flags);
}

binder_status_t RemoteBinder::ping() noexcept {
    AParcel request;
    AParcel reply;
    return transact(kPingTransaction, request, &reply, 0);
}

// Answers from the cache when it can, otherwise asks the peer. Failures are not remembered, so the
// next call asks again.
binder_status_t RemoteBinder::remoteDescriptor(std::string* descriptor) noexcept {
    {
        std::lock_guard<std::mutex> guard(descriptorLock_);
        if (descriptorKnown_) {
            try {
                *descriptor = descriptor_;
            } catch (const std::bad_alloc&) {
                return STATUS_NO_MEMORY;
            }
            return STATUS_OK;
        }
    }
    // Asked without the lock: the call may nest back into this process, and
    // two threads asking at once get the same answer anyway.
    AParcel request;
    AParcel reply;
    if (binder_status_t status = transact(kInterfaceTransaction, request, &reply, 0);
        status != STATUS_OK) {
        return status;
    }
    reply.setDataPosition(0);
    const char* chars = nullptr;
    int32_t length = 0;
    if (binder_status_t status = reply.readStringInPlace(&chars, &length); status != STATUS_OK) {
        return status;
    }
    // A null string is a valid parcel value but no descriptor, so it is an error and is not
    // cached.
    if (chars == nullptr) return STATUS_BAD_TYPE;
    try {
        descriptor->assign(chars, static_cast<size_t>(length));
        std::lock_guard<std::mutex> guard(descriptorLock_);
        // Another thread may have stored its answer meanwhile; the first one stays. The flag is
        // set after the copy, so a copy that runs out of memory leaves the cache marked unknown.
        if (!descriptorKnown_) {
            descriptor_ = *descriptor;
            descriptorKnown_ = true;
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

// May block on a call to the peer the first time. A failed query counts as a mismatch, and in both
// cases class_ stays as it was, so a later attempt can still succeed.
bool RemoteBinder::associateClass(const AIBinder_Class* clazz) noexcept {
    if (class_.load(std::memory_order_acquire) == clazz) return true;
    std::string descriptor;
    if (remoteDescriptor(&descriptor) != STATUS_OK || descriptor != clazz->descriptor) return false;
    // The first class wins; any other class with the same descriptor is
    // still a fit for the object.
    const AIBinder_Class* none = nullptr;
    class_.compare_exchange_strong(none, clazz, std::memory_order_acq_rel);
    return true;
}

// The request is the argument count followed by that many strings; the reply is a byte count
// followed by the output, which is copied to `fd` here in the caller's process.
binder_status_t RemoteBinder::dump(int fd, const char** args, uint32_t numArgs) noexcept {
    if (numArgs > static_cast<uint32_t>(kMaxDumpArgs)) return STATUS_BAD_VALUE;
    AParcel request;
    if (binder_status_t status = request.writeInt32(static_cast<int32_t>(numArgs));
        status != STATUS_OK) {
        return status;
    }
    for (uint32_t i = 0; i < numArgs; ++i) {
        // A null argument travels as an empty string, so the number of strings still matches the
        // count already written.
        const char* arg = args[i] != nullptr ? args[i] : "";
        const size_t length = std::strlen(arg);
        // Checked before the cast to int32_t below, which could turn a huge length into a wrong or
        // negative one.
        if (length > AParcel::kMaxDataSize) return STATUS_NO_MEMORY;
        if (binder_status_t status = request.writeString(arg, static_cast<int32_t>(length));
            status != STATUS_OK) {
            return status;
        }
    }
    AParcel reply;
    if (binder_status_t status = transact(kDumpTransaction, request, &reply, 0);
        status != STATUS_OK) {
        return status;
    }
    reply.setDataPosition(0);
    int32_t size = 0;
    if (binder_status_t status = reply.readInt32(&size); status != STATUS_OK) return status;
    // Must come before the casts to size_t, where -1 would become the largest possible size.
    if (size < 0) return STATUS_BAD_VALUE;
    const uint8_t* output = nullptr;
    if (binder_status_t status = reply.readInPlace(static_cast<size_t>(size), &output);
        status != STATUS_OK) {
        return status;
    }
    size_t done = 0;
    // write() may take only part of the output. With size 10 and a first write of 4, the next one
    // starts at output + 4 with 6 bytes left.
    while (done < static_cast<size_t>(size)) {
        const ssize_t wrote = write(fd, output + done, static_cast<size_t>(size) - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno == EBADF ? STATUS_BAD_VALUE : STATUS_UNKNOWN_ERROR;
        done += static_cast<size_t>(wrote);
    }
    return STATUS_OK;
}

binder_status_t RemoteBinder::linkToDeath(const std::shared_ptr<DeathRecipient>& recipient,
                                          void* cookie) noexcept {
    std::lock_guard<std::mutex> guard(deathLock_);
    if (dead_.load(std::memory_order_relaxed)) return STATUS_DEAD_OBJECT;
    try {
        // Room is made before the recipient learns of this binder, so push_back() cannot throw
        // after addBinder() has succeeded and leave the two sides disagreeing. If addBinder()
        // fails, the list is unchanged.
        deathLinks_.reserve(deathLinks_.size() + 1);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    if (binder_status_t status = recipient->addBinder(this); status != STATUS_OK) return status;
    deathLinks_.push_back(DeathLink{recipient, cookie});
    return STATUS_OK;
}

// Removes one link, the first whose recipient and cookie both match. The same pair linked twice
// therefore needs two calls.
binder_status_t RemoteBinder::unlinkToDeath(DeathRecipient& recipient, void* cookie) noexcept {
    DeathLink removed{};
    {
        std::lock_guard<std::mutex> guard(deathLock_);
        auto found = deathLinks_.begin();
        while (found != deathLinks_.end() &&
               (found->recipient.get() != &recipient || found->cookie != cookie)) {
            ++found;
        }
        if (found == deathLinks_.end()) return STATUS_NAME_NOT_FOUND;
        removed = std::move(*found);
        deathLinks_.erase(found);
        recipient.removeBinder(this);
    }
    // `removed` may be the last owner of the recipient's state: it goes
    // here, outside this binder's lock.
    return STATUS_OK;
}

void RemoteBinder::unlinkAll(const DeathRecipient& recipient) noexcept {
    // The recipient's handle, being deleted by the caller, still owns its
    // state, so dropping these links cannot free anything under the lock.
    std::lock_guard<std::mutex> guard(deathLock_);
    // Drops the recipient's links whatever their cookies. It does not call removeBinder(), so the
    // recipient's own record of this binder is left to the caller.
    deathLinks_.erase(std::remove_if(deathLinks_.begin(), deathLinks_.end(),
                                     [&recipient](const DeathLink& link) {
                                         return link.recipient.get() == &recipient;
                                     }),
                      deathLinks_.end());
}

}  // namespace binder_host
