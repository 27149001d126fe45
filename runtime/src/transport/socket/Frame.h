// The records of the wire protocol, as the encoder takes them and the reader
// hands them out.
#pragma once

#include <cstdint>

#include "transport/socket/WireFormat.h"

namespace binder_host::socket {

struct Hello {
    uint16_t minVersion = kProtocolVersion;
    uint16_t maxVersion = kProtocolVersion;
    // The object the sender offers as the connection's root; kNoHandle for
    // none. A root counts as one reference sent to the receiver.
    uint32_t rootHandle = kNoHandle;
    WireStability rootStability = WireStability::kLocal;
};

struct ObjectEntry {
    uint32_t offset = 0;  // position of the binder in the payload's data
    ObjectOrigin origin = ObjectOrigin::kSender;
    WireStability stability = WireStability::kLocal;
    uint32_t handle = kNoHandle;
};

// A transaction's or reply's bytes: its data and its object table. A view:
// it points into the buffer it was read from or will be written from.
struct Payload {
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    const uint8_t* objects = nullptr;  // objectCount encoded entries
    uint32_t objectCount = 0;

    // Entry `index` < objectCount, decoded.
    ObjectEntry objectAt(uint32_t index) const;
};

struct TransactionHeader {
    uint32_t handle = kNoHandle;  // the receiver's object
    uint32_t callId = kNoCall;    // the sender's; kNoCall for a one-way call
    // The receiver's call that the sending thread is serving when it makes
    // this call (a nested call), else kNoCall.
    uint32_t parentCallId = kNoCall;
    uint32_t code = 0;
    uint32_t flags = 0;
};

struct ReplyHeader {
    uint32_t callId = kNoCall;  // the receiver's call being answered
    int32_t status = 0;
};

struct ReleaseBody {
    uint32_t handle = kNoHandle;  // the receiver's object
    uint32_t count = 0;           // references dropped, at least 1
};

// One frame as the reader validated it. Only the members of `kind` are set;
// views point into the reader's buffer.
struct DecodedFrame {
    FrameKind kind = FrameKind::kError;
    TransactionHeader transaction;  // kTransaction, kOneWay
    ReplyHeader reply;              // kReply
    Payload payload;                // kTransaction, kOneWay, kReply
    ReleaseBody release;            // kRelease
    int32_t errorReason = 0;        // kError
    const char* errorText = nullptr;
    uint32_t errorTextSize = 0;
};

}  // namespace binder_host::socket
