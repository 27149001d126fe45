// What the parts of SocketConnection's implementation share: the connection
// is one class whose sources are split by concern (SocketConnection.cpp: the
// handshake, calls, serving a call and teardown; SocketConnectionFrames.cpp:
// frames out and in; SocketConnectionReading.cpp: who reads, when, and for
// how long). Included by those sources only.
#pragma once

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

}  // namespace binder_host::socket
