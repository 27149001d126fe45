// What the parts of SocketConnection's implementation share: the connection
// is one class whose sources are split by concern (SocketConnection.cpp: the
// handshake, calls, serving a call and teardown; SocketConnectionFrames.cpp:
// frames out and in; SocketConnectionReading.cpp: who reads, when, and for
// how long). Included by those sources only.
#pragma once

#include <sys/epoll.h>

#include <string>

#include "parcel/Parcel.h"
#include "transport/socket/SendQueue.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {

// A reason for a log line and an error frame, cut at 256 bytes.
std::string formatReason(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A call made with FLAG_CLEAR_BUF, and its reply, are wiped wherever their
// bytes rest.
inline Sensitivity sensitivityOf(binder_flags_t flags) noexcept {
    return (flags & FLAG_CLEAR_BUF) != 0 ? Sensitivity::kSensitive : Sensitivity::kOrdinary;
}

struct SocketConnection::IncomingCall final : WorkQueue::Work {
    // The calls a thread keeps as spares, at most (recycle()).
    static constexpr size_t kSpareCalls = 64;

    std::shared_ptr<SocketConnection> connection;
    Sp<AIBinder> target;  // a LocalBinder this connection exports
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    uint32_t callId = kNoCall;
    size_t accounted = 0;
    bool counted = false;  // in callsInFlight_, and in queuedWork_ until started
    bool started = false;
    AParcel request;
    AParcel reply;                      // a two-way call's, filled by the dispatch
    IncomingCall* nextSpare = nullptr;  // while it is a spare

    ~IncomingCall() override {
        if (counted) connection->callFinished(*this);
    }
    void run() noexcept override { connection->serve(*this); }
    // Run from the queue, or dropped unrun: kept as a spare.
    void retire() noexcept override { recycle(std::unique_ptr<IncomingCall>(this)); }

    // A call to fill with a request of `dataSize` bytes: one of this
    // thread's spares, or a new one; null without memory. Every call,
    // however it ends, goes back with recycle() to the spares of the thread
    // it ends on, so a serving thread that runs the calls it reads
    // allocates none in steady state.
    static std::unique_ptr<IncomingCall> make(size_t dataSize) noexcept;
    // Finishes `call` (run or not), drops what it holds and keeps it as a
    // spare of this thread while the thread has fewer than kSpareCalls
    // (and a few more for larger calls). On a
    // serving thread, outside the lock: dropping the target may run the
    // program's code.
    static void recycle(std::unique_ptr<IncomingCall> call) noexcept;
    // The spares this thread keeps; for tests.
    static size_t sparesOnThisThread() noexcept;
};

// Small questions and steps of the connection's state, asked on every
// call from each of its sources.

inline bool SocketConnection::readingAllowedLocked() const {
    // A thread waiting for a reply needs the stream read, whatever piles up.
    return !peerClosed_ && (queuedWork_ <= kQueuedWorkSoftLimit || awaitingReplies_ > 0);
}

inline bool SocketConnection::idleLocked() const {
    return helloReceived_ && !root_ && objects_.exports().empty() && objects_.imports().empty() &&
           calls_.empty() && callsInFlight_ == 0 && sendQueue_.empty() && !handOff_.hasWaiters();
}

inline SocketConnection::PendingCall* SocketConnection::findCallLocked(uint32_t id) const {
    for (PendingCall* call : calls_) {
        if (call->id == id) return call;
    }
    return nullptr;
}

inline void SocketConnection::eraseCallLocked(uint32_t id) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i]->id == id) {
            calls_[i] = calls_.back();
            calls_.pop_back();
            return;
        }
    }
}

inline ReaderState SocketConnection::readerStateLocked() const {
    if (tornDown_) return ReaderState::kTornDown;
    return handOff_.taken() ? ReaderState::kTaken : ReaderState::kFree;
}

inline bool SocketConnection::mayLingerLocked() const {
    return !broken_ && linger_.mayLinger(objects_.exports().empty());
}

inline void SocketConnection::updateArmLocked() {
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

}  // namespace binder_host::socket
