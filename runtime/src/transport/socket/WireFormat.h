// The socket transport's wire format: the handshake record, the frame header,
// the frame kinds and the limits every peer is held to. docs/wire-protocol.md
// describes the same bytes for people; the two change together.
//
// Every integer is little-endian, whatever the host. Nothing here touches a
// socket: the encoder and the reader beside it work on bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace binder_host::socket {

// "BNDH" in the stream's first four bytes.
inline constexpr uint32_t kHelloMagic = 0x48444e42;
inline constexpr uint16_t kProtocolVersion = 1;

// magic u32, minVersion u16, maxVersion u16, rootHandle u32, rootStability
// u8, reserved u8[3]. Both ends send it first, without waiting for the
// other's. Its layout is fixed for every version: it is how versions find
// each other.
inline constexpr size_t kHelloSize = 16;

// bodySize u32, kind u16, reserved u16.
inline constexpr size_t kFrameHeaderSize = 8;

enum class FrameKind : uint16_t {
    kTransaction = 1,  // two-way call; the peer answers with a reply
    kOneWay = 2,       // call without a reply
    kReply = 3,        // answer to a kTransaction of the receiver
    kRelease = 4,      // the sender drops references to an object of the receiver
    kError = 5,        // the sender is about to close the connection, and why
};

// Why a sender closes the connection (kError's reason field). The frame's
// layout is the same in every version, so that a peer refused for its
// version can still read why.
enum class ErrorReason : int32_t {
    kVersionMismatch = 1,  // the handshakes' version ranges do not meet
    kMalformed = 2,        // the receiver could not parse what the peer sent
    kProtocol = 3,         // well-formed, but against the rules (unknown handle, ...)
    kOverloaded = 4,       // the peer let too much work or unread data pile up
};

// The transaction flags a frame may carry; any other bit is malformed.
inline constexpr uint32_t kFlagOneWay = 0x01;
inline constexpr uint32_t kFlagClearBuf = 0x20;
inline constexpr uint32_t kFlagPrivateVendor = 0x10000000;
inline constexpr uint32_t kKnownFlags = kFlagOneWay | kFlagClearBuf | kFlagPrivateVendor;

// Fixed parts of the bodies, after the frame header.
// Transaction and one-way: handle, callId, parentCallId, code, flags,
// dataSize, objectCount.
inline constexpr size_t kTransactionFixedSize = 28;
// Reply: callId, status, dataSize, objectCount.
inline constexpr size_t kReplyFixedSize = 16;
// Release: handle, count.
inline constexpr size_t kReleaseBodySize = 8;
// Error: reason, textSize.
inline constexpr size_t kErrorFixedSize = 8;

// One entry of a payload's object table: offset u32, origin u8, stability u8,
// reserved u16, handle u32.
inline constexpr size_t kObjectEntrySize = 12;

// Whose table an object entry's handle belongs to, seen from the sender.
enum class ObjectOrigin : uint8_t {
    kSender = 1,    // an object the sender exports; the receiver now holds a reference
    kReceiver = 2,  // an object the receiver exported earlier, coming back home
};

// The stability an object carries across the link.
enum class WireStability : uint8_t {
    kLocal = 0,  // no promise beyond the partition that made it
    kVintf = 1,  // stable across the vendor interface
};

// Limits. A transaction's data is of the order of a device's transaction
// buffer; anything larger is refused before it is sent.
inline constexpr uint32_t kMaxPayloadData = 1024 * 1024;
inline constexpr uint32_t kMaxPayloadObjects = 1024;
inline constexpr uint32_t kMaxErrorText = 256;
inline constexpr uint32_t kMaxFrameBody =
        kTransactionFixedSize + kMaxPayloadData + kMaxPayloadObjects * kObjectEntrySize;

// Handles and call ids are never 0: 0 means "none" in the fields that allow it.
inline constexpr uint32_t kNoHandle = 0;
inline constexpr uint32_t kNoCall = 0;

inline constexpr uint32_t paddedSize(uint32_t size) {
    return (size + 3u) & ~3u;
}

// True when a payload of this shape may be sent at all. Callers check this
// first so that an oversized transaction fails locally and the connection
// stays usable.
inline constexpr bool payloadFits(size_t dataSize, size_t objectCount) {
    return dataSize <= kMaxPayloadData && objectCount <= kMaxPayloadObjects;
}

// Little-endian field access, independent of the host's byte order and of
// the alignment of `p`. On a little-endian host each is one plain move; a
// byte-wise form is not always merged into one by the compiler.
inline constexpr bool kWireHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline void putU16(uint8_t* p, uint16_t v) {
    if constexpr (!kWireHostIsLittleEndian) v = __builtin_bswap16(v);
    std::memcpy(p, &v, sizeof v);
}
inline void putU32(uint8_t* p, uint32_t v) {
    if constexpr (!kWireHostIsLittleEndian) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}
inline uint16_t getU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (!kWireHostIsLittleEndian) v = __builtin_bswap16(v);
    return v;
}
inline uint32_t getU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (!kWireHostIsLittleEndian) v = __builtin_bswap32(v);
    return v;
}

}  // namespace binder_host::socket
