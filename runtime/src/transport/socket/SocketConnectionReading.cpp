// SocketConnection: who reads the connection, when, and for how long. A
// waiting thread reads while nobody else does; a serving thread reads after
// an event and may stay parked; between readers the connection lingers or is
// armed in the dispatcher (ReaderHandOff.h, LingerPolicy.h). Also the time
// bounds on what the reader has seen of the peer.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "transport/socket/ConnectionInternals.h"
#include "transport/socket/ReaderSignal.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {
namespace {

// Bytes a reader takes from one connection before it hands the connection
// on, so that one busy peer cannot keep a thread from everything else.
constexpr size_t kReadBudget = 256 * 1024;
// How often a reader without a wake-up descriptor looks at the connection's
// state again.
constexpr int kReaderRecheckMs = 20;
// Calls a serving thread queues for itself in one read before it stops to
// run them: the rest waits in the socket, so a flood of one-way calls
// keeps a bounded number of calls made at once (and the thread's spares
// cover them) instead of one per frame of the whole read budget.
constexpr size_t kSelfQueuedBatch = 32;

}  // namespace

// Frames left in a connection's buffer while its reading was stopped, read
// on a serving thread once reading may go on.
struct SocketConnection::ResumeWork final : WorkQueue::Work {
    std::weak_ptr<SocketConnection> connection;
    void run() noexcept override {
        if (std::shared_ptr<SocketConnection> live = connection.lock()) {
            live->readAsServingThread(0, ReadCause::kBufferedFrames);
        }
    }
};

bool SocketConnection::reachedLocked(WaitGoal goal, const PendingCall* call) const {
    switch (goal) {
        case WaitGoal::kHandshake:
            return helloReceived_ || broken_;
        case WaitGoal::kSendRoom:
            return broken_ || !sendQueue_.overOneWayLimit();
        case WaitGoal::kReply:
            return call->done;
    }
    return true;
}

bool SocketConnection::waitFor(std::unique_lock<std::mutex>& lock, Waiter& me, PendingCall* call,
                               WaitGoal goal, std::optional<Clock::time_point> deadline) {
    const auto ready = [&] { return reachedLocked(goal, call); };
    const auto hasNested = [call] { return call != nullptr && !call->nested.empty(); };
    handOff_.addWaiter(me);
    for (;;) {
        if (handOff_.isPromoted(me)) {
            // Asked to read; whoever asked stopped reading.
            handOff_.clearPromotion();
            const ReaderState state = readerStateLocked();
            if (!ready() && !hasNested() && state == ReaderState::kFree) {
                leadReading(lock, me, call, goal, deadline);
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
            WorkQueue::retire(std::move(nested));
            lock.lock();
            continue;
        }
        if (deadline && Clock::now() >= *deadline) break;
        if (readerStateLocked() == ReaderState::kFree) {
            leadReading(lock, me, call, goal, deadline);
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

void SocketConnection::leadReading(std::unique_lock<std::mutex>& lock, Waiter& me,
                                   PendingCall* call, WaitGoal goal,
                                   std::optional<Clock::time_point> deadline) {
    const auto ready = [&] { return reachedLocked(goal, call); };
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
        if (goal == WaitGoal::kReply && !deadline && readForReply(lock, *call, context)) continue;
        pollOnce(lock, timeout, context, PollRole::kWaiter, nullptr);
    }
    stopReading(lock, &me);
}

bool SocketConnection::readForReply(std::unique_lock<std::mutex>& lock, PendingCall& call,
                                    ReadContext& context) {
    // Blocked in recv(), this thread would not see the socket's room, and
    // with reading paused it must not read at all.
    if (!replyReadBlocks_ || !sendQueue_.empty() || !readingAllowedLocked() ||
        !ReaderSignal::usableOnThisThread()) {
        return false;
    }
    size_t room = 0;
    uint8_t* space;
    try {
        space = reader_.writableSpace(&room);
    } catch (const std::bad_alloc&) {
        const std::string why = "out of memory reading a frame";
        breakLocked(ErrorReason::kOverloaded, &why);
        return true;
    }
    const int fd = fd_.get();
    // Armed before the lock goes: from here on a waker's signal makes the
    // blocking recv() below return, whenever it comes.
    handOff_.readerBlocks(::pthread_self());
    ReaderSignal::arm(fd, fileFlags_);
    const std::chrono::nanoseconds spin = replySpin_.budget();
    bufferedWhilePaused_ = false;
    lock.unlock();

    const Clock::time_point sentAt = replySpin_.enabled() ? Clock::now() : Clock::time_point();
    ssize_t n = -1;
    int error = EAGAIN;
    if (spin.count() > 0) {
        const Clock::time_point until = sentAt + spin;
        do {
            n = ::recv(fd, space, room, MSG_DONTWAIT);
            error = errno;
        } while (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) &&
                 !ReaderSignal::taken() && Clock::now() < until);
    }
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
        n = ::recv(fd, space, room, 0);
        error = errno;
    }

    Hello hello;
    DecodedFrame frame;
    FrameReader::Result result = FrameReader::Result::kNeedMore;
    if (n > 0) {
        reader_.commit(static_cast<size_t>(n));
        received_ += static_cast<uint64_t>(n);
        result = reader_.next(&hello, &frame);
        // The usual case: this call's reply, alone, without binders. It is
        // this thread's own, so it is filled without the lock.
        if (result == FrameReader::Result::kFrame && frame.kind == FrameKind::kReply &&
            frame.reply.callId == call.id && frame.payload.objectCount == 0 &&
            reader_.buffered() == 0) {
            binder_status_t status = frame.reply.status;
            if (status == STATUS_OK) {
                ReceivedBinders none;
                const binder_status_t filled =
                        ObjectTranslator::fillParcel(call.reply, frame.payload, none);
                if (filled != STATUS_OK) status = filled;
            }
            publishPartialRecord();
            if (replySpin_.enabled()) replySpin_.record(Clock::now() - sentAt);
            lock.lock();
            ReaderSignal::disarm(handOff_.readerWoke());
            // Only the reader completes calls or tears the connection down,
            // so the call is still in the table.
            eraseCallLocked(call.id);
            call.status = status;
            call.done = true;
            return true;
        }
    }
    lock.lock();
    ReaderSignal::disarm(handOff_.readerWoke());
    if (n == 0) {
        peerClosed_ = true;
        breakLocked(ErrorReason::kProtocol, nullptr);
        return true;
    }
    if (n < 0) {
        // EINTR or EAGAIN: woken by the signal, and the caller looks again.
        if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
            breakLocked(ErrorReason::kProtocol, nullptr);
        }
        return true;
    }
    if (broken_) return true;
    lock.unlock();
    if (handleRecord(result, hello, frame, context)) (void)handleBufferedFrames(context);
    publishPartialRecord();
    lock.lock();
    return true;
}

void SocketConnection::pollOnce(std::unique_lock<std::mutex>& lock, int timeoutMs,
                                ReadContext& context, PollRole role, bool* recalled,
                                FinishedCall* finished) {
    const int wake = ReaderHandOff::threadWakeFd();
    if (wake < 0) {
        timeoutMs = timeoutMs < 0 ? kReaderRecheckMs : std::min(timeoutMs, kReaderRecheckMs);
    }
    short events = 0;
    if (readingAllowedLocked()) events |= POLLIN;
    if (!sendQueue_.empty()) events |= POLLOUT;
    handOff_.readerSleeps(wake, events);
    const int fd = fd_.get();
    // What this read leaves buffered while reading is paused, it says again.
    bufferedWhilePaused_ = false;
    lock.unlock();
    if (finished != nullptr) finished->reset();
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
        *why = formatReason("no handshake within %lld ms",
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
    *why = formatReason("%zu bytes of a frame and nothing more for %lld ms", partialBytes_.load(),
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

void SocketConnection::onEvents(uint32_t events) noexcept {
    readAsServingThread(events, ReadCause::kEvent);
}

void SocketConnection::readAsServingThread(uint32_t events, ReadCause cause) noexcept {
    const bool fromEvent = cause == ReadCause::kEvent;
    bool mayGoOn = false;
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
        bufferedWhilePaused_ = false;
        // Just looked at under the lock: the first frame needs no look of
        // its own.
        mayGoOn = !broken_ && readingAllowedLocked();
    }
    std::unique_ptr<IncomingCall> kept;
    ReadContext context{true, &kept};
    context.mayGoOn = mayGoOn;
    readAvailable(context);
    // Work found in a queue item is not parked for: that thread is running
    // the queue already.
    serveAsReader(context, fromEvent ? Parking::kAllowed : Parking::kRefused);
}

void SocketConnection::CallRecycler::operator()(IncomingCall* call) const noexcept {
    IncomingCall::recycle(std::unique_ptr<IncomingCall>(call));
}

void SocketConnection::serveAsReader(ReadContext& context, Parking parking) noexcept {
    // Declared before the lock, so that it goes after the lock is let go of.
    FinishedCall finished;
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
            context.queuedForSelfCount = 0;
            // Code of the program runs next, so the reading is let go of
            // (to a waiting thread, or lingering for this one to come back).
            linger_.leaveForCall();
            stopReading(lock, nullptr);
            lock.unlock();
            finished.reset();
            if (call) {
                dispatcher_.beforeLongWork();
                // Back with the lock held and the reply sent: most calls go
                // on from here under that one lock.
                serveHolding(*call, lock);
                finished.reset(call.release());
            }
            const bool runQueued = parking == Parking::kAllowed && dispatcher_.hasQueuedWork();
            if (lock.owns_lock() && runQueued) {
                lock.unlock();
                finished.reset();
            }
            if (!lock.owns_lock()) {
                if (runQueued) dispatcher_.runQueued();
                lock.lock();
            }
            linger_.backFromCall();
            if (serviceSpin_.count() > 0 && spinForNextCall(lock, context)) continue;
            switch (linger_.afterCall(readerStateLocked(), parkingNow(), mayLingerLocked())) {
                case LingerPolicy::AfterCall::kReadAgain:
                    // The served call goes back to the spares once the lock
                    // is let go of: for the poll below, or for the next call.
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
            pollOnce(lock, -1, context, PollRole::kParked, &recalled, &finished);
        dispatcher_.parked(-1);
    }
}

bool SocketConnection::spinForNextCall(std::unique_lock<std::mutex>& lock, ReadContext& context) {
    // Only while the connection still waits for this thread, and only for
    // input: a spinning reader watches nothing else.
    if (readerStateLocked() != ReaderState::kFree || !linger_.lingering() || broken_ ||
        !readingAllowedLocked() || !sendQueue_.empty()) {
        return false;
    }
    size_t room = 0;
    uint8_t* space;
    try {
        space = reader_.writableSpace(&room);
    } catch (const std::bad_alloc&) {
        return false;
    }
    handOff_.startReading();
    linger_.stop();
    bufferedWhilePaused_ = false;
    const int fd = fd_.get();
    lock.unlock();
    const Clock::time_point until = Clock::now() + serviceSpin_;
    ssize_t n;
    int error;
    do {
        n = ::recv(fd, space, room, MSG_DONTWAIT);
        error = errno;
    } while (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) &&
             Clock::now() < until);
    if (n > 0) {
        reader_.commit(static_cast<size_t>(n));
        received_ += static_cast<uint64_t>(n);
        (void)handleBufferedFrames(context);
        publishPartialRecord();
        lock.lock();
        return true;
    }
    lock.lock();
    if (n == 0) {
        peerClosed_ = true;
        breakLocked(ErrorReason::kProtocol, nullptr);
    } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
        breakLocked(ErrorReason::kProtocol, nullptr);
    }
    // Nothing came: the connection goes to a waiter or the dispatcher, as
    // when a reader stops.
    stopReading(lock, nullptr);
    return false;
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

void SocketConnection::readAvailable(ReadContext& context) {
    readAvailableFrames(context);
    publishPartialRecord();
}

void SocketConnection::publishPartialRecord() {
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

bool SocketConnection::handleRecord(FrameReader::Result result, const Hello& hello,
                                    const DecodedFrame& frame, ReadContext& context) {
    switch (result) {
        case FrameReader::Result::kNeedMore:
            return true;
        case FrameReader::Result::kMalformed: {
            const std::string why = "malformed frame: " + reader_.error();
            std::lock_guard<std::mutex> guard(lock_);
            breakLocked(ErrorReason::kMalformed, &why);
            return false;
        }
        case FrameReader::Result::kHello:
            return handleHello(hello);
        case FrameReader::Result::kFrame:
            return handleFrame(frame, context);
    }
    return false;
}

bool SocketConnection::handleBufferedFrames(ReadContext& context) {
    for (;;) {
        // Nothing buffered: nothing to look at yet.
        if (reader_.buffered() == 0) break;
        if (!context.mayGoOn) {
            std::lock_guard<std::mutex> guard(lock_);
            if (broken_) return false;
            if (!readingAllowedLocked()) {
                bufferedWhilePaused_ = reader_.buffered() > 0;
                return false;
            }
        }
        context.mayGoOn = false;
        Hello hello;
        DecodedFrame frame;
        const FrameReader::Result result = reader_.next(&hello, &frame);
        if (result == FrameReader::Result::kNeedMore) break;
        if (!handleRecord(result, hello, frame, context)) return false;
    }
    // A serving thread with a call to run hands the connection on now; the
    // rest of the stream is the next reader's.
    return context.kept == nullptr || !*context.kept;
}

void SocketConnection::readAvailableFrames(ReadContext& context) {
    size_t budget = kReadBudget;
    for (;;) {
        // Frames already buffered go first: reading may have stopped with
        // some left when the peer's queued work reached its limit.
        if (!handleBufferedFrames(context)) return;
        if (budget == 0 || context.queuedForSelfCount >= kSelfQueuedBatch) return;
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

}  // namespace binder_host::socket
