#include "transport/socket/SocketConnection.h"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

#include "binder/Dispatch.h"
#include "parcel/Parcel.h"
#include "transport/socket/FrameEncoder.h"
#include "transport/socket/TransportLog.h"

namespace binder_host::socket {
namespace {

// The data bytes a binder's marker takes in a parcel (AParcel::attachBinder).
constexpr uint32_t kBinderDataSize = 4;
// Bytes read from one connection per round of the loop, so that one busy
// peer cannot keep the loop from the others.
constexpr size_t kReadBudget = 256 * 1024;

const Hello kOurHello{kProtocolVersion, kProtocolVersion, kNoHandle, WireStability::kLocal};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

WireStability toWire(Stability stability) {
    return stability == Stability::kVintf ? WireStability::kVintf : WireStability::kLocal;
}

Stability fromWire(WireStability stability) {
    return stability == WireStability::kVintf ? Stability::kVintf : Stability::kLocal;
}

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

// References that must be released on a serving thread: releasing them can
// run destructors of the program's objects.
struct DropWork final : WorkQueue::Work {
    std::vector<Sp<AIBinder>> binders;
    void run() noexcept override {}
};

// What is left of a connection that broke: its remote binders learn of the
// death (their recipients run here, on a serving thread), the rest goes.
struct DeathWork final : WorkQueue::Work {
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

struct SocketConnection::IncomingCall final : WorkQueue::Work {
    std::shared_ptr<SocketConnection> connection;
    Sp<AIBinder> target;  // a LocalBinder this connection exports
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    uint32_t callId = kNoCall;
    size_t accounted = 0;
    bool counted = false;  // in callsInFlight_ and queuedWork_
    bool started = false;
    AParcel request;

    ~IncomingCall() override {
        if (counted) connection->callFinished(*this);
    }
    void run() noexcept override { connection->serve(*this); }
};

std::shared_ptr<SocketConnection> SocketConnection::start(UniqueFd fd, Sp<AIBinder> root,
                                                          const PeerCredentials& peer,
                                                          EventLoop& loop, WorkQueue& work,
                                                          std::string label) noexcept {
    if (root && root->asLocal() == nullptr) return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    std::shared_ptr<SocketConnection> connection;
    try {
        connection.reset(new SocketConnection(std::move(fd), peer, loop, work, std::move(label)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(connection->lock_);
        Hello hello = kOurHello;
        if (root) {
            hello.rootHandle = connection->exports_.add(root.get());
            if (hello.rootHandle == kNoHandle) return nullptr;
            hello.rootStability = toWire(root->stability());
        }
        uint8_t bytes[kHelloSize];
        encodeHello(bytes, hello);
        if (connection->sendBytesLocked(bytes, sizeof bytes) != STATUS_OK) return nullptr;
    }
    if (!loop.add(connection)) return nullptr;
    return connection;
}

SocketConnection::SocketConnection(UniqueFd fd, const PeerCredentials& peer, EventLoop& loop,
                                   WorkQueue& work, std::string label) noexcept
    : ownerPid_(::getpid()),
      fd_(std::move(fd)),
      peer_(peer),
      peerIdentity_{peer.uid, peer.pid},
      loop_(loop),
      work_(work),
      label_(std::move(label)),
      reader_(kBinderDataSize) {}

SocketConnection::~SocketConnection() {
    for (SendChunk& chunk : sendQueue_) {
        if (chunk.sensitive) explicit_bzero(chunk.bytes.data(), chunk.bytes.size());
    }
}

bool SocketConnection::inheritedByFork() const noexcept {
    return ::getpid() != ownerPid_;
}

Sp<AIBinder> SocketConnection::takeRoot(std::chrono::milliseconds timeout) noexcept {
    Sp<AIBinder> root;
    bool usable;
    {
        std::unique_lock<std::mutex> lock(lock_);
        rootChanged_.wait_for(lock, timeout, [this] { return helloReceived_ || broken_; });
        root = std::move(root_);
        usable = helloReceived_ && !broken_;
        if (!helloReceived_ && !broken_) {
            const std::string why =
                    format("no handshake within %lld ms", static_cast<long long>(timeout.count()));
            breakLocked(ErrorReason::kProtocol, &why);
        }
    }
    // Released outside the lock: it is this connection's own remote binder.
    if (!usable) root.reset();
    return root;
}

// Sending.

binder_status_t SocketConnection::exportObjectsLocked(const AParcel& parcel,
                                                      std::vector<ObjectEntry>* entries) {
    const size_t count = parcel.objectCount();
    const AParcel::Object* objects = parcel.objects();
    // Every object is checked before any is counted, so that a refused
    // parcel leaves the tables as they were.
    for (size_t i = 0; i < count; ++i) {
        AIBinder* binder = objects[i].binder;
        if (RemoteBinder* remote = binder->asRemote()) {
            if (&remote->transport() != static_cast<Transport*>(this)) {
                return STATUS_INVALID_OPERATION;
            }
        } else if (binder->asLocal() == nullptr) {
            return STATUS_INVALID_OPERATION;
        }
    }
    try {
        entries->reserve(count);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        AIBinder* binder = objects[i].binder;
        ObjectEntry entry;
        entry.offset = objects[i].offset;
        if (RemoteBinder* remote = binder->asRemote()) {
            entry.origin = ObjectOrigin::kReceiver;
            entry.handle = remote->handle();
        } else {
            entry.origin = ObjectOrigin::kSender;
            entry.stability = toWire(binder->stability());
            entry.handle = exports_.add(binder);
            if (entry.handle == kNoHandle) {
                // Earlier objects are counted already; only ending the
                // connection keeps the counts honest.
                const std::string why = "out of memory exporting a binder";
                breakLocked(ErrorReason::kOverloaded, &why);
                return STATUS_NO_MEMORY;
            }
        }
        entries->push_back(entry);
    }
    return STATUS_OK;
}

binder_status_t SocketConnection::sendLocked(const iovec* pieces, size_t count, bool sensitive) {
    if (broken_) return STATUS_DEAD_OBJECT;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    size_t sent = 0;
    if (sendQueue_.empty()) {
        iovec rest[4];
        size_t first = 0;
        std::copy(pieces, pieces + count, rest);
        while (sent < total) {
            msghdr message{};
            message.msg_iov = rest + first;
            message.msg_iovlen = count - first;
            const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                breakLocked(ErrorReason::kProtocol, nullptr);
                return STATUS_DEAD_OBJECT;
            }
            sent += static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            while (first < count && left >= rest[first].iov_len) {
                left -= rest[first].iov_len;
                ++first;
            }
            if (first < count) {
                rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + left;
                rest[first].iov_len -= left;
            }
        }
    }
    if (sent == total) return STATUS_OK;

    // The socket is full: the rest waits for the loop, as a copy, since the
    // caller's parcel does not outlive this call.
    try {
        SendChunk chunk;
        chunk.sensitive = sensitive;
        chunk.bytes.reserve(total - sent);
        size_t skip = sent;
        for (size_t i = 0; i < count; ++i) {
            const auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
            const size_t length = pieces[i].iov_len;
            if (skip >= length) {
                skip -= length;
                continue;
            }
            chunk.bytes.insert(chunk.bytes.end(), base + skip, base + length);
            skip = 0;
        }
        sendQueue_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        // Part of a frame is on the wire already; the stream cannot go on.
        const std::string why = "out of memory queueing a frame";
        breakLocked(ErrorReason::kOverloaded, &why);
        return STATUS_NO_MEMORY;
    }
    const bool wasEmpty = queuedSendBytes_ == 0;
    queuedSendBytes_ += total - sent;
    if (queuedSendBytes_ > kQueuedSendLimit) {
        const std::string why =
                format("the peer leaves more than %zu bytes unread", kQueuedSendLimit);
        breakLocked(ErrorReason::kOverloaded, &why);
        return STATUS_DEAD_OBJECT;
    }
    if (wasEmpty) loop_.wake();
    return STATUS_OK;
}

binder_status_t SocketConnection::sendBytesLocked(const uint8_t* bytes, size_t size) {
    iovec piece{const_cast<uint8_t*>(bytes), size};
    return sendLocked(&piece, 1, false);
}

void SocketConnection::sendReleaseLocked(uint32_t handle, uint64_t count) {
    while (count > 0 && !broken_) {
        const uint32_t part = static_cast<uint32_t>(
                std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        uint8_t bytes[kReleaseFrameSize];
        encodeRelease(bytes, ReleaseBody{handle, part});
        sendBytesLocked(bytes, sizeof bytes);
        count -= part;
    }
}

void SocketConnection::flushLocked() {
    while (!sendQueue_.empty() && fd_) {
        SendChunk& chunk = sendQueue_.front();
        const ssize_t n = ::send(fd_.get(), chunk.bytes.data() + chunk.sent,
                                 chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            breakLocked(ErrorReason::kProtocol, nullptr);
            return;
        }
        chunk.sent += static_cast<size_t>(n);
        queuedSendBytes_ -= static_cast<size_t>(n);
        if (chunk.sent == chunk.bytes.size()) {
            if (chunk.sensitive) explicit_bzero(chunk.bytes.data(), chunk.bytes.size());
            sendQueue_.pop_front();
        }
    }
    if (queuedSendBytes_ <= kOneWaySendLimit) sendRoom_.notify_all();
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
            SendChunk chunk;
            chunk.bytes = encodeError(static_cast<int32_t>(reason), *why);
            queuedSendBytes_ += chunk.bytes.size();
            sendQueue_.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
        }
    }
    sendRoom_.notify_all();
    rootChanged_.notify_all();
    loop_.wake();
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
    if (oneWay) {
        sendRoom_.wait(lock, [this] { return broken_ || queuedSendBytes_ <= kOneWaySendLimit; });
    }
    if (broken_) return STATUS_DEAD_OBJECT;

    TransactionHeader header{handle, kNoCall, kNoCall, code, flags};
    if (!oneWay) {
        uint32_t id = nextCallId_;
        while (id == kNoCall || calls_.count(id) != 0)
            ++id;
        nextCallId_ = id + 1;
        header.callId = id;
        header.parentCallId = parentCallOn(this);
        try {
            calls_.emplace(id, &call);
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
            status = sendLocked(pieces, count, (flags & FLAG_CLEAR_BUF) != 0);
        } catch (const std::bad_alloc&) {
            const std::string why = "out of memory encoding a transaction";
            breakLocked(ErrorReason::kOverloaded, &why);
            status = STATUS_NO_MEMORY;
        }
    }
    if (oneWay) return status;
    if (status != STATUS_OK) {
        calls_.erase(header.callId);
        return status;
    }

    // Wait for the reply, serving the peer's calls made for this one. A
    // connection whose reading stopped for its queued work must be read
    // again, or the reply could wait behind work that waits for this call.
    const bool wasPaused = !readingAllowedLocked();
    ++awaitingReplies_;
    if (wasPaused) loop_.wake();
    for (;;) {
        call.changed.wait(lock, [&call] { return call.done || !call.nested.empty(); });
        if (call.nested.empty()) break;
        std::unique_ptr<WorkQueue::Work> nested = std::move(call.nested.front());
        call.nested.pop_front();
        lock.unlock();
        nested->run();
        nested.reset();
        lock.lock();
    }
    --awaitingReplies_;
    return call.status;
}

void SocketConnection::releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept {
    // The parent's threads may have left the lock held.
    if (inheritedByFork()) return;
    Wp<RemoteBinder> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t count = imports_.forget(handle, binder, &dropped);
    if (count > 0) sendReleaseLocked(handle, count);
    if (idleLocked()) loop_.wake();
    // `dropped` is not the last weak reference: the caller holds one.
}

// Serving.

void SocketConnection::callFinished(const IncomingCall& call) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    --callsInFlight_;
    if (!call.started) queuedWork_ -= call.accounted;
    if (idleLocked()) loop_.wake();
}

void SocketConnection::serve(IncomingCall& call) noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool wasPaused = !readingAllowedLocked();
        call.started = true;
        queuedWork_ -= call.accounted;
        if (wasPaused && readingAllowedLocked()) loop_.wake();
        // Nobody is left to take the answer. A one-way call that arrived
        // before the peer went is still delivered, as the peer expects.
        if (broken_ && call.callId != kNoCall) return;
    }
    LocalBinder& target = *call.target->asLocal();
    const bool clear = (call.flags & FLAG_CLEAR_BUF) != 0;
    if (clear) call.request.markSensitive();
    ServingScope scope(this, call.callId);
    if (call.callId == kNoCall) {
        dispatchTransaction(target, call.code, call.request, nullptr, call.flags, peerIdentity_);
        return;
    }
    AParcel reply;
    if (clear) reply.markSensitive();
    const binder_status_t status =
            dispatchTransaction(target, call.code, call.request, &reply, call.flags, peerIdentity_);
    sendReply(call.callId, status, reply);
}

void SocketConnection::sendReply(uint32_t callId, binder_status_t status,
                                 const AParcel& reply) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (broken_) return;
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
        sendLocked(pieces, count, false);
    } catch (const std::bad_alloc&) {
        const std::string why = "out of memory encoding a reply";
        breakLocked(ErrorReason::kOverloaded, &why);
    }
}

// The loop's thread.

short SocketConnection::wantedEvents() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (broken_ || !fd_) return 0;
    short events = 0;
    if (readingAllowedLocked()) events |= POLLIN;
    if (!sendQueue_.empty()) events |= POLLOUT;
    return events;
}

bool SocketConnection::service(short events) noexcept {
    if ((events & POLLOUT) != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        flushLocked();
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 || reader_.buffered() > 0) readAvailable();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Nothing is held on either side and nothing is under way: nothing
        // can ever happen on this connection again.
        if (!broken_ && idleLocked()) broken_ = true;
        if (!broken_) return true;
    }
    tearDown();
    return false;
}

bool SocketConnection::readingAllowedLocked() const {
    // A thread waiting for a reply needs the stream read, whatever piles up.
    return !peerClosed_ && (queuedWork_ <= kQueuedWorkSoftLimit || awaitingReplies_ > 0);
}

bool SocketConnection::idleLocked() const {
    return helloReceived_ && !root_ && exports_.empty() && imports_.empty() && calls_.empty() &&
           callsInFlight_ == 0 && sendQueue_.empty();
}

void SocketConnection::readAvailable() {
    size_t budget = kReadBudget;
    for (;;) {
        // Frames already buffered go first: reading may have stopped with
        // some left when the peer's queued work reached its limit.
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (broken_ || !readingAllowedLocked()) return;
            }
            Hello hello;
            DecodedFrame frame;
            const FrameReader::Result result = reader_.next(&hello, &frame);
            if (result == FrameReader::Result::kNeedMore) break;
            if (result == FrameReader::Result::kMalformed) {
                const std::string why = "malformed frame: " + reader_.error();
                std::lock_guard<std::mutex> guard(lock_);
                breakLocked(ErrorReason::kMalformed, &why);
                return;
            }
            const bool keepGoing =
                    result == FrameReader::Result::kHello ? handleHello(hello) : handleFrame(frame);
            if (!keepGoing) return;
        }
        if (budget == 0) return;
        size_t room = 0;
        uint8_t* space;
        try {
            space = reader_.writableSpace(&room);
        } catch (const std::bad_alloc&) {
            const std::string why = "out of memory reading a frame";
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kOverloaded, &why);
            return;
        }
        const ssize_t n = ::read(fd_.get(), space, std::min(room, budget));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kProtocol, nullptr);
            return;
        }
        if (n == 0) {
            std::lock_guard<std::mutex> guard(lock_);
            peerClosed_ = true;
            breakLocked(ErrorReason::kProtocol, nullptr);
            return;
        }
        reader_.commit(static_cast<size_t>(n));
        budget -= static_cast<size_t>(n);
    }
}

bool SocketConnection::protocolError(const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    breakLocked(ErrorReason::kProtocol, &why);
    return false;
}

bool SocketConnection::handleHello(const Hello& hello) {
    if (negotiateVersion(kOurHello, hello) == 0) {
        const std::string why = format(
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
    if (hello.rootHandle != kNoHandle) {
        uint64_t stale = 0;
        root = imports_.receive(hello.rootHandle, fromWire(hello.rootStability), shared_from_this(),
                                &stale, &dropped);
        if (!root) {
            const std::string why = "out of memory taking the root";
            breakLocked(ErrorReason::kOverloaded, &why);
        } else {
            root_ = root;
        }
    }
    rootChanged_.notify_all();
    // `root` is not the last reference (root_ holds one) and `dropped` is
    // empty for a first handle, so nothing is released under the lock.
    return !broken_;
}

bool SocketConnection::handleFrame(const DecodedFrame& frame) {
    switch (frame.kind) {
        case FrameKind::kTransaction:
        case FrameKind::kOneWay:
            return handleTransaction(frame);
        case FrameKind::kReply:
            return handleReply(frame);
        case FrameKind::kRelease:
            return handleRelease(frame);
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

bool SocketConnection::importObjectsLocked(const Payload& payload, ReceivedBinders* binders,
                                           std::vector<Wp<RemoteBinder>>* weakDrops) {
    try {
        binders->reserve(payload.objectCount);
        weakDrops->reserve(payload.objectCount);
    } catch (const std::bad_alloc&) {
        const std::string why = "out of memory receiving binders";
        breakLocked(ErrorReason::kOverloaded, &why);
        return false;
    }
    for (uint32_t i = 0; i < payload.objectCount; ++i) {
        const ObjectEntry entry = payload.objectAt(i);
        if (entry.origin == ObjectOrigin::kSender) {
            uint64_t stale = 0;
            Wp<RemoteBinder> dropped;
            Sp<RemoteBinder> remote = imports_.receive(entry.handle, fromWire(entry.stability),
                                                       shared_from_this(), &stale, &dropped);
            if (!remote) {
                const std::string why = "out of memory receiving a binder";
                breakLocked(ErrorReason::kOverloaded, &why);
                return false;
            }
            // The binder it replaces was going: what it had received goes
            // back now, before the peer can see a release for the new one.
            if (stale > 0) sendReleaseLocked(entry.handle, stale);
            if (dropped.unsafeGet() != nullptr) weakDrops->push_back(std::move(dropped));
            binders->emplace_back(entry.offset, Sp<AIBinder>(std::move(remote)));
        } else {
            Sp<AIBinder> local = exports_.find(entry.handle);
            if (!local) {
                const std::string why = format(
                        "object %u names handle %u of this process, which the peer does not hold",
                        i, entry.handle);
                breakLocked(ErrorReason::kProtocol, &why);
                return false;
            }
            binders->emplace_back(entry.offset, std::move(local));
        }
    }
    return true;
}

binder_status_t SocketConnection::fillParcel(AParcel* parcel, const Payload& payload,
                                             ReceivedBinders& binders) noexcept {
    if (binder_status_t status = parcel->setData(payload.data, payload.dataSize);
        status != STATUS_OK) {
        return status;
    }
    for (auto& [offset, binder] : binders) {
        if (binder_status_t status = parcel->attachBinder(offset, binder.get());
            status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

bool SocketConnection::handleTransaction(const DecodedFrame& frame) {
    const bool oneWay = frame.kind == FrameKind::kOneWay;
    // Declared first, so that they go last, after the lock is released.
    ReceivedBinders binders;
    std::vector<Wp<RemoteBinder>> weakDrops;
    Sp<AIBinder> target;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (broken_) return false;
        target = exports_.find(frame.transaction.handle);
        if (!target) {
            const std::string why = format("call to handle %u, which the peer does not hold",
                                           frame.transaction.handle);
            breakLocked(ErrorReason::kProtocol, &why);
            return false;
        }
        if (!importObjectsLocked(frame.payload, &binders, &weakDrops)) return false;
    }

    std::unique_ptr<IncomingCall> call(new (std::nothrow) IncomingCall);
    if (call) {
        call->connection = shared_from_this();
        call->target = target;
        call->code = frame.transaction.code;
        call->flags = frame.transaction.flags;
        call->callId = frame.transaction.callId;
        if (fillParcel(&call->request, frame.payload, binders) != STATUS_OK) call.reset();
    }
    if (!call) {
        const std::string why = "out of memory receiving a call";
        {
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kOverloaded, &why);
        }
        return false;
    }
    bool broken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        call->accounted = kFrameHeaderSize + frame.payload.dataSize +
                          frame.payload.objectCount * kObjectEntrySize + kQueuedWorkOverhead;
        call->counted = true;
        ++callsInFlight_;
        queuedWork_ += call->accounted;
        if (queuedWork_ > kQueuedWorkHardLimit) {
            const std::string why = format("more than %zu bytes of calls queued and not yet served",
                                           kQueuedWorkHardLimit);
            breakLocked(ErrorReason::kOverloaded, &why);
        } else if (!oneWay && frame.transaction.parentCallId != kNoCall) {
            auto parent = calls_.find(frame.transaction.parentCallId);
            if (parent != calls_.end()) {
                try {
                    parent->second->nested.push_back(std::move(call));
                    parent->second->changed.notify_all();
                    return true;
                } catch (const std::bad_alloc&) {
                    // Served by the pool instead.
                }
            }
        }
        broken = broken_;
    }
    if (broken) {
        dropOnServingThread(std::move(call));
        return false;
    }
    // One-way calls to one object run one at a time, in the order sent.
    const void* orderKey = oneWay ? static_cast<const void*>(target.get()) : nullptr;
    if (!work_.push(std::move(call), this, orderKey)) {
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
        auto found = calls_.find(frame.reply.callId);
        if (found == calls_.end()) {
            const std::string why =
                    format("reply to call %u, which is not waiting", frame.reply.callId);
            breakLocked(ErrorReason::kProtocol, &why);
            return false;
        }
        // Out of the table, the call is this thread's until it is done:
        // its waiter does not leave before that, and tearDown() no longer
        // sees it.
        call = found->second;
        calls_.erase(found);
        if (!importObjectsLocked(frame.payload, &binders, &weakDrops)) {
            call->status = STATUS_DEAD_OBJECT;
            call->done = true;
            call->changed.notify_all();
            return false;
        }
    }
    binder_status_t status = frame.reply.status;
    if (status == STATUS_OK) {
        // Filled outside the lock: a failing attach drops references.
        if (binder_status_t filled = fillParcel(call->reply, frame.payload, binders);
            filled != STATUS_OK) {
            status = filled;
        }
    }
    binders.clear();
    std::lock_guard<std::mutex> guard(lock_);
    call->status = status;
    call->done = true;
    call->changed.notify_all();
    return true;
}

bool SocketConnection::handleRelease(const DecodedFrame& frame) {
    Sp<AIBinder> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!exports_.release(frame.release.handle, frame.release.count, &dropped)) {
            const std::string why =
                    format("release of %u references to handle %u, more than the peer holds",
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
            dropOnServingThread(std::move(drop));
        }
    }
    return true;
}

void SocketConnection::dropOnServingThread(std::unique_ptr<WorkQueue::Work> work) noexcept {
    // Without memory for the queue the work goes here after all.
    work_.push(std::move(work), this, nullptr);
}

void SocketConnection::tearDown() noexcept {
    std::unique_ptr<DeathWork> death(new (std::nothrow) DeathWork);
    std::vector<Wp<RemoteBinder>> remotes;
    std::vector<Sp<AIBinder>> exports;
    std::vector<std::unique_ptr<WorkQueue::Work>> works;
    Sp<AIBinder> root;
    {
        std::lock_guard<std::mutex> guard(lock_);
        broken_ = true;
        tornDown_ = true;
        // The last chance for an error frame to reach the peer.
        flushLocked();
        for (auto& [id, call] : calls_) {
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
            call->changed.notify_all();
        }
        calls_.clear();
        exports = exports_.takeAll();
        remotes = imports_.takeAll();
        root = std::move(root_);
        for (SendChunk& chunk : sendQueue_) {
            if (chunk.sensitive) explicit_bzero(chunk.bytes.data(), chunk.bytes.size());
        }
        sendQueue_.clear();
        queuedSendBytes_ = 0;
        fd_.reset();
        sendRoom_.notify_all();
        rootChanged_.notify_all();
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
    work_.push(std::move(death), this, nullptr);
}

}  // namespace binder_host::socket
