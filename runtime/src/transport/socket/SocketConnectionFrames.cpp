// SocketConnection: frames out, through the send queue, and the frames that
// arrive, handed to where they belong.
#include <algorithm>
#include <limits>
#include <new>

#include "base/TransportLog.h"
#include "parcel/Parcel.h"
#include "transport/socket/ConnectionInternals.h"
#include "transport/socket/FrameEncoder.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {
namespace {

// References that must be released on a serving thread: releasing them can
// run destructors of the program's objects.
struct DropWork final : WorkQueue::Work {
    std::vector<Sp<AIBinder>> binders;
    void run() noexcept override {}
};

}  // namespace

// Sending; the lock is held.

binder_status_t SocketConnection::exportObjectsLocked(const AParcel& parcel,
                                                      std::vector<ObjectEntry>* entries) {
    // Most parcels carry no binder: nothing to translate, nothing to check.
    if (parcel.objectCount() == 0) return STATUS_OK;
    ObjectTranslator::Fault fault;
    const binder_status_t status = objects_.exportObjects(parcel, entries, &fault);
    if (!fault.why.empty()) breakLocked(fault.reason, &fault.why);
    return status;
}

binder_status_t SocketConnection::sendLocked(const iovec* pieces, size_t count,
                                             Sensitivity sensitivity) {
    if (broken_) return STATUS_DEAD_OBJECT;
    switch (sendQueue_.write(fd_.get(), pieces, count, sensitivity)) {
        case SendQueue::Written::kWhole:
        case SendQueue::Written::kQueuedBehind:
            return STATUS_OK;
        case SendQueue::Written::kQueuedFirst:
            // Whoever sees room first writes the rest: the reader, or a
            // serving thread.
            updateArmLocked();
            if (!handOff_.readerWatchesOutput()) handOff_.wakeReader();
            return STATUS_OK;
        case SendQueue::Written::kSocketFailed:
            breakLocked(ErrorReason::kProtocol, nullptr);
            return STATUS_DEAD_OBJECT;
        case SendQueue::Written::kOutOfMemory: {
            // Part of a frame is on the wire already; the stream cannot go on.
            const std::string why = "out of memory queueing a frame";
            breakLocked(ErrorReason::kOverloaded, &why);
            return STATUS_NO_MEMORY;
        }
        case SendQueue::Written::kOverLimit: {
            const std::string why =
                    formatReason("the peer leaves more than %zu bytes unread", kQueuedSendLimit);
            breakLocked(ErrorReason::kOverloaded, &why);
            return STATUS_DEAD_OBJECT;
        }
    }
    return STATUS_DEAD_OBJECT;
}

binder_status_t SocketConnection::sendBytesLocked(const uint8_t* bytes, size_t size) {
    iovec piece{const_cast<uint8_t*>(bytes), size};
    return sendLocked(&piece, 1, Sensitivity::kOrdinary);
}

void SocketConnection::sendReleaseLocked(uint32_t handle, uint64_t count) {
    while (count > 0 && !broken_) {
        const uint32_t part = static_cast<uint32_t>(
                std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        uint8_t bytes[kReleaseFrameSize];
        encodeRelease(bytes, ReleaseBody{handle, part});
        // A failed send has broken the connection: no more releases go.
        if (sendBytesLocked(bytes, sizeof bytes) != STATUS_OK) return;
        count -= part;
    }
}

void SocketConnection::flushLocked() {
    const int fd = fd_ ? fd_.get() : -1;
    switch (sendQueue_.flush(fd)) {
        case SendQueue::Flushed::kNothingQueued:
            return;
        case SendQueue::Flushed::kSocketFailed:
            breakLocked(ErrorReason::kProtocol, nullptr);
            return;
        case SendQueue::Flushed::kWrote:
            break;
    }
    if (!sendQueue_.overOneWayLimit()) handOff_.notifyRoomWaiters();
    if (sendQueue_.empty() && !tornDown_) updateArmLocked();
}

void SocketConnection::breakLocked(ErrorReason reason, const std::string* why) {
    if (broken_) return;
    broken_ = true;
    if (why != nullptr) {
        logTransport("%s (pid %d, uid %u): disconnecting: %s", label_.c_str(),
                     static_cast<int>(peer_.pid), static_cast<unsigned>(peer_.uid), why->c_str());
        // Told the peer as a courtesy, after whatever is queued; tearDown()
        // makes the last attempt to write it.
        try {
            const std::vector<uint8_t> error = encodeError(static_cast<int32_t>(reason), *why);
            sendQueue_.append(error.data(), error.size());
        } catch (const std::bad_alloc&) {
        }
    }
    // Waiters look again (some wait only for this); the reader, if it
    // sleeps, wakes to tear the connection down.
    handOff_.notifyAll();
    handOff_.wakeReader();
}

// What arrives.

std::shared_ptr<Transport> SocketConnection::importingTransport() noexcept {
    return shared_from_this();
}

void SocketConnection::releaseStale(uint32_t handle, uint64_t count) noexcept {
    sendReleaseLocked(handle, count);
}

bool SocketConnection::importObjectsLocked(const Payload& payload, ReceivedBinders* binders,
                                           std::vector<Wp<RemoteBinder>>* weakDrops) {
    if (payload.objectCount == 0) return true;
    ObjectTranslator::Fault fault;
    if (objects_.importObjects(payload, binders, weakDrops, &fault)) return true;
    breakLocked(fault.reason, &fault.why);
    return false;
}

bool SocketConnection::protocolError(const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    breakLocked(ErrorReason::kProtocol, &why);
    return false;
}

bool SocketConnection::handleFrame(const DecodedFrame& frame, ReadContext& context) {
    switch (frame.kind) {
        case FrameKind::kTransaction:
        case FrameKind::kOneWay:
            return handleTransaction(frame, context);
        case FrameKind::kReply:
            return handleReply(frame);
        case FrameKind::kRelease:
            return handleRelease(frame, context);
        case FrameKind::kError: {
            logTransport("%s (pid %d, uid %u) ended the connection: %.*s (reason %d)",
                         label_.c_str(), static_cast<int>(peer_.pid),
                         static_cast<unsigned>(peer_.uid), static_cast<int>(frame.errorTextSize),
                         frame.errorText, frame.errorReason);
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kProtocol, nullptr);
            return false;
        }
    }
    return protocolError("unknown frame");
}

bool SocketConnection::handleTransaction(const DecodedFrame& frame, ReadContext& context) {
    const bool oneWay = frame.kind == FrameKind::kOneWay;
    // Declared first, so that they go last, after the lock is released.
    ReceivedBinders binders;
    std::vector<Wp<RemoteBinder>> weakDrops;
    Sp<AIBinder> target;
    std::unique_ptr<IncomingCall> call = IncomingCall::make(frame.payload.dataSize);
    // Without binders the request is filled before the lock, which is then
    // taken once for the whole admission.
    const bool plain = frame.payload.objectCount == 0;
    if (call && plain &&
        ObjectTranslator::fillParcel(&call->request, frame.payload, binders) != STATUS_OK) {
        call.reset();
    }
    // A serving thread runs a two-way call it read itself.
    const bool mayKeep = !oneWay && context.kept != nullptr && !*context.kept;
    bool keep = false;
    bool broken = false;
    bool admitted = false;
    const auto admitLocked = [&]() -> bool {
        call->connection = shared_from_this();
        call->target = std::move(target);
        call->code = frame.transaction.code;
        call->flags = frame.transaction.flags;
        call->callId = frame.transaction.callId;
        call->accounted = kFrameHeaderSize + frame.payload.dataSize +
                          frame.payload.objectCount * kObjectEntrySize + kQueuedWorkOverhead;
        call->counted = true;
        ++callsInFlight_;
        admitted = true;
        PendingCall* parent = !oneWay && frame.transaction.parentCallId != kNoCall
                                      ? findCallLocked(frame.transaction.parentCallId)
                                      : nullptr;
        if (parent == nullptr && mayKeep) {
            // Run right away by this thread: it never waits in the queue.
            call->started = true;
            keep = true;
        } else {
            queuedWork_ += call->accounted;
            if (queuedWork_ > kQueuedWorkHardLimit) {
                const std::string why =
                        formatReason("more than %zu bytes of calls queued and not yet served",
                                     kQueuedWorkHardLimit);
                breakLocked(ErrorReason::kOverloaded, &why);
            } else if (parent != nullptr) {
                try {
                    parent->nested.push_back(std::move(call));
                    parent->changed.notify_one();
                    return true;
                } catch (const std::bad_alloc&) {
                    // Served by the pool instead.
                }
            }
        }
        broken = broken_;
        context.mayGoOn = !broken_ && readingAllowedLocked();
        return false;
    };
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (broken_) return false;
        target = objects_.exports().find(frame.transaction.handle);
        if (!target) {
            const std::string why = formatReason("call to handle %u, which the peer does not hold",
                                                 frame.transaction.handle);
            breakLocked(ErrorReason::kProtocol, &why);
            return false;
        }
        if (!plain && !importObjectsLocked(frame.payload, &binders, &weakDrops)) return false;
        if (call && plain && admitLocked()) return true;
    }
    if (call && !plain &&
        ObjectTranslator::fillParcel(&call->request, frame.payload, binders) != STATUS_OK) {
        call.reset();
    }
    if (!call) {
        const std::string why = "out of memory receiving a call";
        {
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kOverloaded, &why);
        }
        return false;
    }
    if (!admitted) {
        std::lock_guard<std::mutex> guard(lock_);
        if (admitLocked()) return true;
    }
    if (broken) {
        dropOnServingThread(std::move(call), &context);
        return false;
    }
    if (keep) {
        *context.kept = std::move(call);
        return true;
    }
    // One-way calls to one object run one at a time, in the order sent.
    const void* orderKey = oneWay ? static_cast<const void*>(call->target.get()) : nullptr;
    const bool willServe = context.servingThread;
    context.queuedForSelf |= willServe;
    if (willServe) ++context.queuedForSelfCount;
    if (!dispatcher_.post(std::move(call), this, orderKey, willServe)) {
        const std::string why = "out of memory queueing a call";
        std::lock_guard<std::mutex> guard(lock_);
        breakLocked(ErrorReason::kOverloaded, &why);
        return false;
    }
    return true;
}

bool SocketConnection::handleReply(const DecodedFrame& frame) {
    ReceivedBinders binders;
    std::vector<Wp<RemoteBinder>> weakDrops;
    PendingCall* call;
    {
        std::lock_guard<std::mutex> guard(lock_);
        call = findCallLocked(frame.reply.callId);
        if (call == nullptr) {
            const std::string why =
                    formatReason("reply to call %u, which is not waiting", frame.reply.callId);
            breakLocked(ErrorReason::kProtocol, &why);
            return false;
        }
        // Out of the table, the call is this thread's until it is done:
        // its waiter does not leave before that, and tearDown() no longer
        // sees it.
        eraseCallLocked(frame.reply.callId);
        if (!importObjectsLocked(frame.payload, &binders, &weakDrops)) {
            call->status = STATUS_DEAD_OBJECT;
            call->done = true;
            call->changed.notify_one();
            return false;
        }
    }
    binder_status_t status = frame.reply.status;
    if (status == STATUS_OK) {
        // Filled outside the lock: a failing attach drops references.
        if (binder_status_t filled =
                    ObjectTranslator::fillParcel(call->reply, frame.payload, binders);
            filled != STATUS_OK) {
            status = filled;
        }
    }
    binders.clear();
    std::lock_guard<std::mutex> guard(lock_);
    call->status = status;
    call->done = true;
    call->changed.notify_one();
    return true;
}

bool SocketConnection::handleRelease(const DecodedFrame& frame, ReadContext& context) {
    Sp<AIBinder> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!objects_.exports().release(frame.release.handle, frame.release.count, &dropped)) {
            const std::string why =
                    formatReason("release of %u references to handle %u, more than the peer holds",
                                 frame.release.count, frame.release.handle);
            breakLocked(ErrorReason::kProtocol, &why);
            return false;
        }
    }
    if (dropped) {
        std::unique_ptr<DropWork> drop(new (std::nothrow) DropWork);
        if (drop) {
            try {
                drop->binders.push_back(std::move(dropped));
            } catch (const std::bad_alloc&) {
            }
            dropOnServingThread(std::move(drop), &context);
        }
    }
    return true;
}

void SocketConnection::dropOnServingThread(std::unique_ptr<WorkQueue::Work> work,
                                           ReadContext* context) noexcept {
    const bool willServe = context != nullptr && context->servingThread;
    if (willServe) context->queuedForSelf = true;
    // Without memory for the queue the work goes here after all.
    dispatcher_.post(std::move(work), this, nullptr, willServe);
}

}  // namespace binder_host::socket
