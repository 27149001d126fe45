#include "transport/socket/SocketConnection.h"

#include <fcntl.h>
#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <new>

#include "base/TransportLog.h"
#include "binder/Dispatch.h"
#include "parcel/Parcel.h"
#include "transport/socket/ConnectionInternals.h"
#include "transport/socket/FrameEncoder.h"

namespace binder_host::socket {

std::string formatReason(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

namespace {

// The data bytes a binder's marker takes in a parcel (AParcel::attachBinder).
constexpr size_t kBinderDataSize = 4;

const Hello kOurHello{kProtocolVersion, kProtocolVersion, kNoHandle, WireStability::kLocal};

// The incoming calls this thread is serving, innermost first: a two-way
// call it makes on the same connection names the innermost one as its
// parent, so that the peer serves it on the thread waiting for that call.
struct ServingFrame {
    const void* connection;
    uint32_t callId;
    ServingFrame* outer;
};
thread_local ServingFrame* tServing = nullptr;

class ServingScope {
  public:
    ServingScope(const void* connection, uint32_t callId) noexcept
        : frame_{connection, callId, tServing} {
        tServing = &frame_;
    }
    ~ServingScope() { tServing = frame_.outer; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

  private:
    ServingFrame frame_;
};

uint32_t parentCallOn(const void* connection) {
    for (const ServingFrame* frame = tServing; frame != nullptr; frame = frame->outer) {
        if (frame->connection == connection) return frame->callId;
    }
    return kNoCall;
}

// What is left of a connection that broke: its remote binders learn of the
// death (their recipients run here, on a serving thread), the rest goes,
// the connection itself last.
struct DeathWork final : WorkQueue::Work {
    std::shared_ptr<Dispatcher::Source> connection;
    std::vector<Wp<RemoteBinder>> remotes;
    std::vector<Sp<AIBinder>> exports;
    std::vector<std::unique_ptr<WorkQueue::Work>> works;
    Sp<AIBinder> root;
    void run() noexcept override {
        for (const Wp<RemoteBinder>& remote : remotes) {
            if (Sp<RemoteBinder> binder = remote.promote()) binder->onTransportDead();
        }
    }
};

}  // namespace

std::shared_ptr<SocketConnection> SocketConnection::start(UniqueFd fd, Sp<AIBinder> root,
                                                          const PeerCredentials& peer,
                                                          Dispatcher& dispatcher,
                                                          std::string label) noexcept {
    if (root && root->asLocal() == nullptr) return nullptr;
    // Blocking, for the reply's recv(); everything else says MSG_DONTWAIT.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    std::shared_ptr<SocketConnection> connection;
    try {
        connection.reset(new SocketConnection(std::move(fd), peer, dispatcher, std::move(label)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    connection->fileFlags_ = flags & ~O_NONBLOCK;
    const bool ownCpus = placementAllowsSpin(peer.pid);
    connection->replyReadBlocks_ = ownCpus;
    connection->replySpin_.setEnabled(callerSpinFromEnvironment() == CallerSpin::kAuto && ownCpus);
    connection->serviceSpin_ = serviceSpinFromEnvironment();
    if (!dispatcher.add(connection, connection->fd_.get(), &connection->registration_)) {
        return nullptr;
    }
    dispatcher.ledger().enter(connection->account_, connection);
    // Until its handshake has come, the peer is under the handshake bound.
    connection->watchListed_.store(true);
    if (!dispatcher.watch(connection)) connection->watchListed_.store(false);
    std::unique_lock<std::mutex> lock(connection->lock_);
    Hello hello = kOurHello;
    bool started = true;
    if (root) {
        hello.rootHandle = connection->objects_.exports().add(root.get());
        started = hello.rootHandle != kNoHandle;
        hello.rootStability = toWire(root->stability());
    }
    if (started) {
        uint8_t bytes[kHelloSize];
        encodeHello(bytes, hello);
        started = connection->sendBytesLocked(bytes, sizeof bytes) == STATUS_OK;
    }
    if (!started) {
        connection->broken_ = true;
        connection->settle(lock);
        return nullptr;
    }
    connection->updateArmLocked();
    return connection;
}

SocketConnection::SocketConnection(UniqueFd fd, const PeerCredentials& peer, Dispatcher& dispatcher,
                                   std::string label) noexcept
    : ownerPid_(processIdentity().pid),
      fd_(std::move(fd)),
      peer_(peer),
      peerIdentity_{peer.uid, peer.pid},
      dispatcher_(dispatcher),
      label_(std::move(label)),
      account_(dispatcher.ledger()),
      sendQueue_(&account_),
      reader_(kBinderDataSize, &account_),
      startedAt_(Clock::now()),
      objects_(static_cast<const Transport&>(*this), static_cast<ObjectTranslator::Link&>(*this)) {}

SocketConnection::~SocketConnection() = default;

bool SocketConnection::shareRoot(const Sp<AIBinder>& taken, RemoteBinder* shared,
                                 uint32_t* handle) noexcept {
    RemoteBinder* root = taken ? taken->asRemote() : nullptr;
    if (root == nullptr || &root->transport() != static_cast<Transport*>(this)) return false;
    Wp<RemoteBinder> dropped;
    bool rebound;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rebound = rootHandle_ != kNoHandle && root->handle() == rootHandle_ &&
                  objects_.imports().rebind(rootHandle_, *root, shared, &dropped);
        *handle = rootHandle_;
    }
    // `dropped` is not the last weak reference to the root: `taken` holds it.
    return rebound;
}

bool SocketConnection::inheritedByFork() const noexcept {
    return processIdentity().pid != ownerPid_;
}

Sp<AIBinder> SocketConnection::takeRoot(std::chrono::milliseconds timeout) noexcept {
    Sp<AIBinder> root;
    bool usable;
    {
        std::unique_lock<std::mutex> lock(lock_);
        Waiter me;
        const bool arrived =
                waitFor(lock, me, nullptr, WaitGoal::kHandshake, Clock::now() + timeout);
        root = std::move(root_);
        usable = helloReceived_ && !broken_;
        if (!arrived) {
            const std::string why = formatReason("no handshake within %lld ms",
                                                 static_cast<long long>(timeout.count()));
            breakLocked(ErrorReason::kProtocol, &why);
        }
        settle(lock);
    }
    // Released outside the lock: it is this connection's own remote binder.
    if (!usable) root.reset();
    return root;
}

binder_status_t SocketConnection::transact(uint32_t handle, transaction_code_t code,
                                           const AParcel& request, AParcel* reply,
                                           binder_flags_t flags) noexcept {
    const bool oneWay = (flags & FLAG_ONEWAY) != 0;
    // Refused before anything is counted or sent: the connection stays
    // usable for calls that fit.
    if (inheritedByFork()) return STATUS_DEAD_OBJECT;
    if (!payloadFits(request.dataSize(), request.objectCount())) return STATUS_FAILED_TRANSACTION;

    PendingCall call;
    call.reply = reply;
    std::unique_lock<std::mutex> lock(lock_);
    if (oneWay && !broken_ && sendQueue_.overOneWayLimit()) {
        Waiter room;
        room.forRoom = true;
        (void)waitFor(lock, room, nullptr, WaitGoal::kSendRoom, std::nullopt);
    }
    if (broken_) {
        settle(lock);
        return STATUS_DEAD_OBJECT;
    }

    TransactionHeader header{handle, kNoCall, kNoCall, code, flags};
    if (!oneWay) {
        uint32_t id = nextCallId_;
        while (id == kNoCall || findCallLocked(id) != nullptr)
            ++id;
        nextCallId_ = id + 1;
        call.id = id;
        header.callId = id;
        header.parentCallId = parentCallOn(this);
        try {
            calls_.push_back(&call);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
    }
    std::vector<ObjectEntry> entries;
    binder_status_t status = exportObjectsLocked(request, &entries);
    if (status == STATUS_OK) {
        try {
            const OutgoingPayloadFrame frame = OutgoingPayloadFrame::transaction(
                    oneWay ? FrameKind::kOneWay : FrameKind::kTransaction, header, request.data(),
                    static_cast<uint32_t>(request.dataSize()), entries);
            iovec pieces[4];
            const size_t count = frame.fillIovecs(pieces);
            status = sendLocked(pieces, count, sensitivityOf(flags));
        } catch (const std::bad_alloc&) {
            const std::string why = "out of memory encoding a transaction";
            breakLocked(ErrorReason::kOverloaded, &why);
            status = STATUS_NO_MEMORY;
        }
    }
    if (oneWay || status != STATUS_OK) {
        if (!oneWay) eraseCallLocked(call.id);
        settle(lock);
        return status;
    }

    // Wait for the reply, reading it here when no other thread reads, and
    // serving the peer's calls made for this one. A connection whose reading
    // stopped for its queued work must be read again, or the reply could
    // wait behind work that waits for this call.
    const bool wasPaused = !readingAllowedLocked();
    ++awaitingReplies_;
    if (wasPaused) resumeReadingLocked();
    (void)waitFor(lock, call, &call, WaitGoal::kReply, std::nullopt);
    --awaitingReplies_;
    return call.status;
}

void SocketConnection::releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept {
    // The parent's threads may have left the lock held.
    if (inheritedByFork()) return;
    Wp<RemoteBinder> dropped;
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t count = objects_.imports().forget(handle, binder, &dropped);
    if (count > 0) sendReleaseLocked(handle, count);
    settle(lock);
    // `dropped` is not the last weak reference: the caller holds one.
}

bool SocketConnection::peerConnected() const noexcept {
    if (inheritedByFork()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (broken_ || tornDown_ || peerClosed_) return false;
    // Under the lock the descriptor cannot be closed and reused meanwhile;
    // a zero timeout only looks.
    pollfd watched{fd_.get(), 0, 0};
    if (::poll(&watched, 1, 0) < 0) return true;
    return (watched.revents & (POLLHUP | POLLERR)) == 0;
}

void SocketConnection::shed(const std::string& why) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    if (tornDown_) return;
    breakLocked(ErrorReason::kOverloaded, &why);
    settle(lock);
}

bool SocketConnection::settle(std::unique_lock<std::mutex>& lock) {
    if (tornDown_) return true;
    // Nothing is held on either side and nothing is under way: nothing can
    // ever happen on this connection again.
    if (!broken_ && !idleLocked()) return false;
    if (handOff_.taken()) {
        // The reader does it; a parked one must first be told.
        handOff_.wakeReader();
        return false;
    }
    broken_ = true;
    handOff_.startReading();
    lock.unlock();
    tearDown();
    lock.lock();
    return true;
}

void SocketConnection::callFinished(const IncomingCall& call) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    --callsInFlight_;
    if (!call.started) {
        const bool wasPaused = !readingAllowedLocked();
        queuedWork_ -= call.accounted;
        if (wasPaused && readingAllowedLocked()) resumeReadingLocked();
    }
    settle(lock);
}

void SocketConnection::serve(IncomingCall& call) noexcept {
    std::unique_lock<std::mutex> lock(lock_, std::defer_lock);
    serveHolding(call, lock);
}

void SocketConnection::serveHolding(IncomingCall& call,
                                    std::unique_lock<std::mutex>& lock) noexcept {
    // A call its reader runs at once was never queued: nothing to account.
    if (!call.started) {
        lock.lock();
        const bool wasPaused = !readingAllowedLocked();
        call.started = true;
        queuedWork_ -= call.accounted;
        if (wasPaused && readingAllowedLocked()) resumeReadingLocked();
        // Nobody is left to take the answer. A one-way call that arrived
        // before the peer went is still delivered, as the peer expects.
        if (broken_ && call.callId != kNoCall) return;
        lock.unlock();
    }
    LocalBinder& target = *call.target->asLocal();
    const bool clear = (call.flags & FLAG_CLEAR_BUF) != 0;
    if (clear) call.request.markSensitive();
    ServingScope scope(this, call.callId);
    if (call.callId == kNoCall) {
        // Only serve() runs one-way calls: nothing is to be held after them.
        dispatchTransaction(target, call.code, call.request, nullptr, call.flags, peerIdentity_);
        return;
    }
    if (clear) call.reply.markSensitive();
    const binder_status_t status = dispatchTransaction(target, call.code, call.request, &call.reply,
                                                       call.flags, peerIdentity_);
    sendReply(call, status, call.reply, sensitivityOf(call.flags), lock);
}

void SocketConnection::sendReply(IncomingCall& call, binder_status_t status, const AParcel& reply,
                                 Sensitivity sensitivity,
                                 std::unique_lock<std::mutex>& lock) noexcept {
    const uint32_t callId = call.callId;
    lock.lock();
    if (call.counted) {
        // Started, so no longer in queuedWork_.
        call.counted = false;
        --callsInFlight_;
    }
    if (broken_) {
        settle(lock);
        return;
    }
    std::vector<ObjectEntry> entries;
    if (status == STATUS_OK && !payloadFits(reply.dataSize(), reply.objectCount())) {
        status = STATUS_FAILED_TRANSACTION;
    }
    if (status == STATUS_OK) status = exportObjectsLocked(reply, &entries);
    const bool withData = status == STATUS_OK;
    if (!withData) entries.clear();
    try {
        const OutgoingPayloadFrame frame = OutgoingPayloadFrame::reply(
                ReplyHeader{callId, status}, withData ? reply.data() : nullptr,
                withData ? static_cast<uint32_t>(reply.dataSize()) : 0, entries);
        iovec pieces[4];
        const size_t count = frame.fillIovecs(pieces);
        // A failure has broken the connection; it is settled below.
        (void)sendLocked(pieces, count, sensitivity);
    } catch (const std::bad_alloc&) {
        const std::string why = "out of memory encoding a reply";
        breakLocked(ErrorReason::kOverloaded, &why);
    }
    settle(lock);
}

namespace {

// What a spare call's parcels keep of their buffers. Most calls fit in a
// parcel's own inline room, and their spares keep nothing more; a few
// spares (kSpareLargeCalls) keep room for calls of a few KiB, and serve the
// calls that need it. So a thread's spares hold at most kSpareCalls small
// calls and kSpareLargeCalls larger ones.
constexpr size_t kSmallParcelBytes = 256;  // a parcel's inline room
constexpr size_t kSpareLargeCalls = 4;
constexpr size_t kLargeParcelBytes = 8 * 1024;

// Spare calls linked through IncomingCall::nextSpare, at most `limit`.
class SpareList {
  public:
    explicit SpareList(size_t limit) noexcept : limit_(limit) {}
    SpareList(const SpareList&) = delete;
    SpareList& operator=(const SpareList&) = delete;
    ~SpareList() {
        while (head_ != nullptr)
            delete pop();
    }

    SocketConnection::IncomingCall* pop() noexcept {
        SocketConnection::IncomingCall* call = head_;
        if (call == nullptr) return nullptr;
        head_ = call->nextSpare;
        call->nextSpare = nullptr;
        --count_;
        return call;
    }
    bool full() const noexcept { return count_ >= limit_; }
    void push(SocketConnection::IncomingCall* call) noexcept {
        call->nextSpare = head_;
        head_ = call;
        ++count_;
    }
    size_t count() const noexcept { return count_; }

  private:
    const size_t limit_;
    SocketConnection::IncomingCall* head_ = nullptr;
    size_t count_ = 0;
};

// The calls a thread keeps for the next ones it reads. A serving thread
// reads a batch of one-way calls (kSelfQueuedBatch) before it runs them, so
// the spares cover a batch. Dropped when the thread ends; a call that ends
// on the thread after that is deleted.
struct SpareCalls {
    SpareList small{SocketConnection::IncomingCall::kSpareCalls};
    SpareList large{kSpareLargeCalls};
    bool closed = false;
    ~SpareCalls() { closed = true; }
};

thread_local SpareCalls tSpareCalls;

}  // namespace

std::unique_ptr<SocketConnection::IncomingCall> SocketConnection::IncomingCall::make(
        size_t dataSize) noexcept {
    SpareCalls& spares = tSpareCalls;
    IncomingCall* spare = nullptr;
    if (dataSize > kSmallParcelBytes) spare = spares.large.pop();
    if (spare == nullptr) spare = spares.small.pop();
    if (spare == nullptr) spare = spares.large.pop();
    if (spare != nullptr) return std::unique_ptr<IncomingCall>(spare);
    return std::unique_ptr<IncomingCall>(new (std::nothrow) IncomingCall);
}

void SocketConnection::IncomingCall::recycle(std::unique_ptr<IncomingCall> call) noexcept {
    if (!call) return;
    if (call->counted) {
        call->connection->callFinished(*call);
        call->counted = false;
    }
    call->target.reset();
    call->connection.reset();
    SpareCalls& spares = tSpareCalls;
    const bool wasLarge = call->request.dataSize() > kSmallParcelBytes ||
                          call->reply.dataSize() > kSmallParcelBytes;
    SpareList& list = wasLarge && !spares.large.full() ? spares.large : spares.small;
    // Nothing of this call stays readable in the next: no data, no binders,
    // and a sensitive call's bytes are wiped.
    const size_t kept = &list == &spares.large ? kLargeParcelBytes : kSmallParcelBytes;
    call->request.resetForReuse(kept, 0);
    call->reply.resetForReuse(kept, 0);
    call->code = 0;
    call->flags = 0;
    call->callId = kNoCall;
    call->accounted = 0;
    call->started = false;
    if (spares.closed || list.full()) return;
    list.push(call.release());
}

size_t SocketConnection::IncomingCall::sparesOnThisThread() noexcept {
    return tSpareCalls.small.count() + tSpareCalls.large.count();
}

bool SocketConnection::handleHello(const Hello& hello) {
    if (negotiateVersion(kOurHello, hello) == 0) {
        const std::string why = formatReason(
                "the peer speaks protocol versions %u..%u, this runtime %u..%u",
                static_cast<unsigned>(hello.minVersion), static_cast<unsigned>(hello.maxVersion),
                static_cast<unsigned>(kOurHello.minVersion),
                static_cast<unsigned>(kOurHello.maxVersion));
        std::lock_guard<std::mutex> guard(lock_);
        breakLocked(ErrorReason::kVersionMismatch, &why);
        return false;
    }
    Sp<RemoteBinder> root;
    Wp<RemoteBinder> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    helloReceived_ = true;
    rootHandle_ = hello.rootHandle;
    if (hello.rootHandle != kNoHandle) {
        uint64_t stale = 0;
        root = objects_.imports().receive(hello.rootHandle, fromWire(hello.rootStability),
                                          shared_from_this(), &stale, &dropped);
        if (!root) {
            const std::string why = "out of memory taking the root";
            breakLocked(ErrorReason::kOverloaded, &why);
        } else {
            root_ = root;
        }
    }
    handOff_.notifyAll();
    // `root` is not the last reference (root_ holds one) and `dropped` is
    // empty for a first handle, so nothing is released under the lock.
    return !broken_;
}

void SocketConnection::tearDown() noexcept {
    std::unique_ptr<DeathWork> death(new (std::nothrow) DeathWork);
    std::vector<Wp<RemoteBinder>> remotes;
    std::vector<Sp<AIBinder>> exports;
    std::vector<std::unique_ptr<WorkQueue::Work>> works;
    Sp<AIBinder> root;
    std::shared_ptr<Dispatcher::Source> registered;
    {
        std::lock_guard<std::mutex> guard(lock_);
        broken_ = true;
        tornDown_ = true;
        // The last chance for an error frame to reach the peer.
        flushLocked();
        for (PendingCall* call : calls_) {
            call->status = STATUS_DEAD_OBJECT;
            call->done = true;
            for (auto& nested : call->nested) {
                try {
                    works.push_back(std::move(nested));
                } catch (const std::bad_alloc&) {
                    // Dropped by its waiter instead.
                    continue;
                }
            }
            call->changed.notify_one();
        }
        calls_.clear();
        exports = objects_.exports().takeAll();
        remotes = objects_.imports().takeAll();
        root = std::move(root_);
        sendQueue_.clear();
        // This thread is the reader (see settleLocked()).
        reader_.release();
        registered = dispatcher_.remove(registration_, fd_.get());
        fd_.reset();
        dispatcher_.ledger().leave(account_);
        handOff_.stopReading();
        handOff_.notifyAll();
    }
    if (!death) {
        for (const Wp<RemoteBinder>& remote : remotes) {
            if (Sp<RemoteBinder> binder = remote.promote()) binder->onTransportDead();
        }
        return;
    }
    death->remotes = std::move(remotes);
    death->exports = std::move(exports);
    death->works = std::move(works);
    death->root = std::move(root);
    // Every caller here holds its own reference; the dispatcher's goes with
    // the rest, on a serving thread.
    death->connection = std::move(registered);
    dispatcher_.post(std::move(death), this, nullptr, false);
}

}  // namespace binder_host::socket
