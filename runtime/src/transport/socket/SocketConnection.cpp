#include "transport/socket/SocketConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "binder/Dispatch.h"
#include "parcel/Parcel.h"
#include "transport/socket/FrameEncoder.h"
#include "transport/socket/TransportLog.h"

namespace binder_host::socket {
namespace {

// The data bytes a binder's marker takes in a parcel (AParcel::attachBinder).
constexpr size_t kBinderDataSize = 4;
// Bytes a reader takes from one connection before it hands the connection
// on, so that one busy peer cannot keep a thread from everything else.
constexpr size_t kReadBudget = 256 * 1024;
// How often a reader without a wake-up descriptor looks at the connection's
// state again.
constexpr int kReaderRecheckMs = 20;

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

// A call made with FLAG_CLEAR_BUF, and its reply, are wiped wherever their
// bytes rest.
Sensitivity sensitivityOf(binder_flags_t flags) {
    return (flags & FLAG_CLEAR_BUF) != 0 ? Sensitivity::kSensitive : Sensitivity::kOrdinary;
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

// Frames left in a connection's buffer while its reading was stopped, read
// on a serving thread once reading may go on.
struct SocketConnection::ResumeWork final : WorkQueue::Work {
    std::weak_ptr<SocketConnection> connection;
    void run() noexcept override {
        if (std::shared_ptr<SocketConnection> live = connection.lock()) {
            live->readAsServingThread(0, false);
        }
    }
};

std::shared_ptr<SocketConnection> SocketConnection::start(UniqueFd fd, Sp<AIBinder> root,
                                                          const PeerCredentials& peer,
                                                          Dispatcher& dispatcher,
                                                          std::string label) noexcept {
    if (root && root->asLocal() == nullptr) return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    std::shared_ptr<SocketConnection> connection;
    try {
        connection.reset(new SocketConnection(std::move(fd), peer, dispatcher, std::move(label)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
        const bool arrived = waitFor(
                lock, me, nullptr, [this] { return helloReceived_ || broken_; },
                Clock::now() + timeout);
        root = std::move(root_);
        usable = helloReceived_ && !broken_;
        if (!arrived) {
            const std::string why =
                    format("no handshake within %lld ms", static_cast<long long>(timeout.count()));
            breakLocked(ErrorReason::kProtocol, &why);
        }
        settle(lock);
    }
    // Released outside the lock: it is this connection's own remote binder.
    if (!usable) root.reset();
    return root;
}

// Sending.

binder_status_t SocketConnection::exportObjectsLocked(const AParcel& parcel,
                                                      std::vector<ObjectEntry>* entries) {
    ObjectTranslator::Fault fault;
    const binder_status_t status = objects_.exportObjects(parcel, entries, &fault);
    if (!fault.why.empty()) breakLocked(fault.reason, &fault.why);
    return status;
}

std::shared_ptr<Transport> SocketConnection::importingTransport() noexcept {
    return shared_from_this();
}

void SocketConnection::releaseStale(uint32_t handle, uint64_t count) noexcept {
    sendReleaseLocked(handle, count);
}

bool SocketConnection::importObjectsLocked(const Payload& payload, ReceivedBinders* binders,
                                           std::vector<Wp<RemoteBinder>>* weakDrops) {
    ObjectTranslator::Fault fault;
    if (objects_.importObjects(payload, binders, weakDrops, &fault)) return true;
    breakLocked(fault.reason, &fault.why);
    return false;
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
                    format("the peer leaves more than %zu bytes unread", kQueuedSendLimit);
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
        waitFor(
                lock, room, nullptr,
                [this] { return broken_ || !sendQueue_.overOneWayLimit(); }, std::nullopt);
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
    waitFor(
            lock, call, &call, [&call] { return call.done; }, std::nullopt);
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

// Waiting.

SocketConnection::PendingCall* SocketConnection::findCallLocked(uint32_t id) const {
    for (PendingCall* call : calls_) {
        if (call->id == id) return call;
    }
    return nullptr;
}

void SocketConnection::eraseCallLocked(uint32_t id) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i]->id == id) {
            calls_[i] = calls_.back();
            calls_.pop_back();
            return;
        }
    }
}

ReaderState SocketConnection::readerStateLocked() const {
    if (tornDown_) return ReaderState::kTornDown;
    return handOff_.taken() ? ReaderState::kTaken : ReaderState::kFree;
}

template <typename Ready>
bool SocketConnection::waitFor(std::unique_lock<std::mutex>& lock, Waiter& me, PendingCall* call,
                               Ready ready, std::optional<Clock::time_point> deadline) {
    const auto hasNested = [call] { return call != nullptr && !call->nested.empty(); };
    handOff_.addWaiter(me);
    for (;;) {
        if (handOff_.isPromoted(me)) {
            // Asked to read; whoever asked stopped reading.
            handOff_.clearPromotion();
            const ReaderState state = readerStateLocked();
            if (!ready() && !hasNested() && state == ReaderState::kFree) {
                leadReading(lock, me, call, ready, deadline);
                continue;
            }
            if (!handOff_.hasReader()) passReading(lock, &me);
        }
        if (ready()) break;
        if (hasNested()) {
            std::unique_ptr<WorkQueue::Work> nested = std::move(call->nested.front());
            call->nested.erase(call->nested.begin());
            lock.unlock();
            nested->run();
            nested.reset();
            lock.lock();
            continue;
        }
        if (deadline && Clock::now() >= *deadline) break;
        if (readerStateLocked() == ReaderState::kFree) {
            leadReading(lock, me, call, ready, deadline);
            continue;
        }
        me.sleeping = true;
        if (deadline) {
            me.changed.wait_until(lock, *deadline);
        } else {
            me.changed.wait(lock);
        }
        me.sleeping = false;
    }
    handOff_.removeWaiter(me);
    return ready();
}

template <typename Ready>
void SocketConnection::leadReading(std::unique_lock<std::mutex>& lock, Waiter& me,
                                   PendingCall* call, Ready ready,
                                   std::optional<Clock::time_point> deadline) {
    handOff_.startReading();
    linger_.stop();
    // Out of the dispatcher's hands while this thread reads.
    updateArmLocked();
    ReadContext context;
    for (;;) {
        if (broken_ || ready() || (call != nullptr && !call->nested.empty())) break;
        int timeout = -1;
        if (deadline) {
            const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(std::min<long long>(left.count(), 60 * 60 * 1000));
        }
        pollOnce(lock, timeout, context, PollRole::kWaiter, nullptr);
    }
    stopReading(lock, &me);
}

void SocketConnection::pollOnce(std::unique_lock<std::mutex>& lock, int timeoutMs,
                                ReadContext& context, PollRole role, bool* recalled) {
    const int wake = ReaderHandOff::threadWakeFd();
    if (wake < 0) {
        timeoutMs = timeoutMs < 0 ? kReaderRecheckMs : std::min(timeoutMs, kReaderRecheckMs);
    }
    short events = 0;
    if (readingAllowedLocked()) events |= POLLIN;
    if (!sendQueue_.empty()) events |= POLLOUT;
    handOff_.readerSleeps(wake, events);
    const int fd = fd_.get();
    lock.unlock();
    // A socket with nothing wanted of it is left out, or its hang-up would
    // wake this thread again and again.
    pollfd fds[3] = {{events != 0 ? fd : -1, events, 0},
                     {wake, POLLIN, 0},
                     {role == PollRole::kParked ? dispatcher_.recallFd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, timeoutMs) > 0) {
        if (fds[1].revents != 0) ReaderHandOff::drainWake(wake);
        if (fds[2].revents != 0 && dispatcher_.takeRecall()) *recalled = true;
        if ((fds[0].revents & POLLOUT) != 0) {
            std::lock_guard<std::mutex> guard(lock_);
            flushLocked();
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readAvailable(context);
    }
    lock.lock();
    handOff_.readerWoke();
}

void SocketConnection::stopReading(std::unique_lock<std::mutex>& lock, Waiter* except) {
    handOff_.stopReading();
    passReading(lock, except);
}

void SocketConnection::passReading(std::unique_lock<std::mutex>& lock, Waiter* except) {
    handOff_.clearPromotion();
    if (settle(lock)) return;
    handOffLocked(except);
}

void SocketConnection::handOffLocked(Waiter* except) {
    if (handOff_.promoteSleeper(except)) return;
    if (mayLingerLocked()) {
        lingerLocked();
    } else {
        updateArmLocked();
    }
}

bool SocketConnection::mayLingerLocked() const {
    return !broken_ && linger_.mayLinger(objects_.exports().empty());
}

void SocketConnection::lingerLocked() {
    if (linger_.start(dispatcher_.lingerTick())) {
        linger_.listed(dispatcher_.addLingering(weak_from_this()));
    }
    // Output is still wanted when something waits to be sent.
    updateArmLocked();
}

bool SocketConnection::onLingerTick(uint64_t tick) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    switch (linger_.onTick(tick, readerStateLocked())) {
        case LingerPolicy::TickAnswer::kStay:
            return true;
        case LingerPolicy::TickAnswer::kLeave:
            return false;
        case LingerPolicy::TickAnswer::kLeaveAndArm:
            updateArmLocked();
            return false;
    }
    return false;
}

bool SocketConnection::pastTimeBoundLocked(Clock::time_point now, std::string* why) {
    const PeerBounds& bounds = dispatcher_.ledger().bounds();
    if (!helloReceived_) {
        if (now - startedAt_ < bounds.handshake) return false;
        *why = format("no handshake within %lld ms",
                      static_cast<long long>(bounds.handshake.count()));
        return true;
    }
    const uint64_t mark = partialMark_.load(std::memory_order_relaxed);
    // A peer whose reading this side stopped (back-pressure) is not
    // stalling: its clock starts again when reading goes on.
    if (!stallSince_ || mark != stallMark_ || !readingAllowedLocked()) {
        stallMark_ = mark;
        stallSince_ = now;
        return false;
    }
    if (now - *stallSince_ < bounds.frameStall) return false;
    *why = format("%zu bytes of a frame and nothing more for %lld ms", partialBytes_.load(),
                  static_cast<long long>(bounds.frameStall.count()));
    return true;
}

bool SocketConnection::onWatch(Clock::time_point now) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    if (tornDown_ || broken_) return false;
    if (helloReceived_ && partialBytes_.load() == 0) {
        // Nothing is under a bound. Off the list, unless the reader has just
        // found a partial record and left it listed.
        stallSince_.reset();
        watchListed_.store(false);
        if (partialBytes_.load() == 0 || watchListed_.exchange(true)) return false;
    }
    try {
        std::string why;
        if (!pastTimeBoundLocked(now, &why)) return true;
        breakLocked(ErrorReason::kProtocol, &why);
    } catch (const std::bad_alloc&) {
        const std::string* none = nullptr;
        breakLocked(ErrorReason::kProtocol, none);
    }
    settle(lock);
    return false;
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

void SocketConnection::updateArmLocked() {
    if (tornDown_ || !fd_) return;
    uint32_t wanted = 0;
    if (!handOff_.taken() && !linger_.lingering() && readingAllowedLocked()) {
        wanted |= EPOLLIN;
    }
    if (!sendQueue_.empty()) wanted |= EPOLLOUT;
    if (wanted == armed_) return;
    dispatcher_.arm(registration_, fd_.get(), wanted);
    armed_ = wanted;
}

// Serving.

void SocketConnection::onEvents(uint32_t events) noexcept {
    readAsServingThread(events, true);
}

void SocketConnection::readAsServingThread(uint32_t events, bool fromEvent) noexcept {
    {
        std::unique_lock<std::mutex> lock(lock_);
        // The registration is one-shot: the event disarmed it.
        if (fromEvent) armed_ = 0;
        if (tornDown_) return;
        if ((events & EPOLLOUT) != 0) flushLocked();
        if (handOff_.taken()) {
            updateArmLocked();
            return;
        }
        const bool readable =
                (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 || !fromEvent || broken_;
        if (!readable) {
            if (!settle(lock)) updateArmLocked();
            return;
        }
        handOff_.startReading();
        linger_.stop();
    }
    std::unique_ptr<IncomingCall> kept;
    ReadContext context{true, &kept};
    readAvailable(context);
    // Work found in a queue item is not parked for: that thread is running
    // the queue already.
    serveAsReader(context, fromEvent ? Parking::kAllowed : Parking::kRefused);
}

void SocketConnection::serveAsReader(ReadContext& context, Parking parking) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    bool recalled = false;
    // Whether this thread may stay on the connection now.
    const auto parkingNow = [&] {
        return parking == Parking::kAllowed && !recalled && dispatcher_.mayPark()
                       ? Parking::kAllowed
                       : Parking::kRefused;
    };
    for (;;) {
        if (*context.kept || context.queuedForSelf) {
            std::unique_ptr<IncomingCall> call = std::move(*context.kept);
            context.queuedForSelf = false;
            // Code of the program runs next, so the reading is let go of
            // (to a waiting thread, or lingering for this one to come back).
            linger_.leaveForCall();
            stopReading(lock, nullptr);
            lock.unlock();
            if (call) {
                dispatcher_.beforeLongWork();
                call->run();
                call.reset();
            }
            if (parking == Parking::kAllowed) dispatcher_.runQueued();
            lock.lock();
            linger_.backFromCall();
            switch (linger_.afterCall(readerStateLocked(), parkingNow(), mayLingerLocked())) {
                case LingerPolicy::AfterCall::kReadAgain:
                    handOff_.startReading();
                    break;
                case LingerPolicy::AfterCall::kArmAndLeave:
                    updateArmLocked();
                    return;
                case LingerPolicy::AfterCall::kLeave:
                    // Another thread reads it, or it lingers for the next.
                    return;
            }
        } else if (broken_ || parkingNow() == Parking::kRefused || idleLocked()) {
            stopReading(lock, nullptr);
            return;
        }
        // Parked: the next frames of this connection are read here.
        const auto nothingToRun = [&] {
            return !broken_ && !recalled && !*context.kept && !context.queuedForSelf &&
                   !idleLocked();
        };
        dispatcher_.parked(1);
        while (nothingToRun())
            pollOnce(lock, -1, context, PollRole::kParked, &recalled);
        dispatcher_.parked(-1);
    }
}

void SocketConnection::resumeReadingLocked() {
    switch (readerStateLocked()) {
        case ReaderState::kTornDown:
            return;
        case ReaderState::kTaken:
            // The reader may sleep in poll() without asking for input.
            if (handOff_.hasReader()) handOff_.wakeReader();
            return;
        case ReaderState::kFree:
            break;
    }
    if (bufferedWhilePaused_) {
        // Those frames need no event to be read: a serving thread reads them.
        std::unique_ptr<ResumeWork> resume(new (std::nothrow) ResumeWork);
        if (resume) {
            resume->connection = weak_from_this();
            dispatcher_.post(std::move(resume), this, nullptr, false);
            return;
        }
    }
    updateArmLocked();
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
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool wasPaused = !readingAllowedLocked();
        call.started = true;
        queuedWork_ -= call.accounted;
        if (wasPaused && readingAllowedLocked()) resumeReadingLocked();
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
    sendReply(call.callId, status, reply, sensitivityOf(call.flags));
}

void SocketConnection::sendReply(uint32_t callId, binder_status_t status, const AParcel& reply,
                                 Sensitivity sensitivity) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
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
        // A failure has broken the connection; it is settled below.
        (void)sendLocked(pieces, count, sensitivity);
    } catch (const std::bad_alloc&) {
        const std::string why = "out of memory encoding a reply";
        breakLocked(ErrorReason::kOverloaded, &why);
    }
    if (broken_) settle(lock);
}

// The reader.

bool SocketConnection::readingAllowedLocked() const {
    // A thread waiting for a reply needs the stream read, whatever piles up.
    return !peerClosed_ && (queuedWork_ <= kQueuedWorkSoftLimit || awaitingReplies_ > 0);
}

bool SocketConnection::idleLocked() const {
    return helloReceived_ && !root_ && objects_.exports().empty() && objects_.imports().empty() && calls_.empty() &&
           callsInFlight_ == 0 && sendQueue_.empty() && !handOff_.hasWaiters();
}

void SocketConnection::readAvailable(ReadContext& context) {
    readAvailableFrames(context);
    // A record begun and not complete is under the frame-stall bound (or
    // the handshake's). Most reads end on a whole frame: nothing changes.
    const size_t partial = reader_.incompleteRecordBytes();
    if (partial == publishedPartial_ && partial == 0) return;
    publishedPartial_ = partial;
    partialMark_.store(received_, std::memory_order_relaxed);
    partialBytes_.store(partial);
    if (partial > 0 && !watchListed_.exchange(true)) {
        if (!dispatcher_.watch(weak_from_this())) watchListed_.store(false);
    }
}

void SocketConnection::readAvailableFrames(ReadContext& context) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        bufferedWhilePaused_ = false;
    }
    size_t budget = kReadBudget;
    for (;;) {
        // Frames already buffered go first: reading may have stopped with
        // some left when the peer's queued work reached its limit.
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (broken_) return;
                if (!readingAllowedLocked()) {
                    bufferedWhilePaused_ = reader_.buffered() > 0;
                    return;
                }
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
            const bool keepGoing = result == FrameReader::Result::kHello
                                           ? handleHello(hello)
                                           : handleFrame(frame, context);
            if (!keepGoing) return;
        }
        // A serving thread with a call to run hands the connection on now;
        // the rest of the stream is the next reader's.
        if (context.kept != nullptr && *context.kept) return;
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
        const size_t wanted = std::min(room, budget);
        const ssize_t n = ::recv(fd_.get(), space, wanted, MSG_DONTWAIT);
        const int error = errno;
        if (n < 0) {
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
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
        received_ += static_cast<uint64_t>(n);
        budget -= static_cast<size_t>(n);
        // Less than asked for: the socket is empty, and asking again would
        // only be told so. Whatever completes a frame comes with an event.
        if (static_cast<size_t>(n) < wanted) budget = 0;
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
    rootHandle_ = hello.rootHandle;
    if (hello.rootHandle != kNoHandle) {
        uint64_t stale = 0;
        root = objects_.imports().receive(hello.rootHandle, fromWire(hello.rootStability), shared_from_this(),
                                &stale, &dropped);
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
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (broken_) return false;
        target = objects_.exports().find(frame.transaction.handle);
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
        if (ObjectTranslator::fillParcel(&call->request, frame.payload, binders) != STATUS_OK) call.reset();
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
            if (PendingCall* parent = findCallLocked(frame.transaction.parentCallId)) {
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
    }
    if (broken) {
        dropOnServingThread(std::move(call), &context);
        return false;
    }
    if (!oneWay && context.kept != nullptr && !*context.kept) {
        *context.kept = std::move(call);
        return true;
    }
    // One-way calls to one object run one at a time, in the order sent.
    const void* orderKey = oneWay ? static_cast<const void*>(target.get()) : nullptr;
    const bool willServe = context.servingThread;
    context.queuedForSelf |= willServe;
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
                    format("reply to call %u, which is not waiting", frame.reply.callId);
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
        if (binder_status_t filled = ObjectTranslator::fillParcel(call->reply, frame.payload, binders);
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
