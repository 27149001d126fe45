// Cuts a peer's byte stream into a handshake record and validated frames.
//
// Everything a peer sends is checked here against the limits of
// WireFormat.h before it is used: a length, a count, a kind or a reserved
// field out of place makes the stream malformed, and the connection is then
// to be closed. The reader never allocates more than one frame's worth
// (kFrameHeaderSize + kMaxFrameBody) whatever the peer claims.
//
// Use: fill writableSpace() from the socket, commit() what arrived, then call
// next() until it answers kNeedMore. A reader is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/socket/Frame.h"
#include "transport/socket/PeerBuffer.h"

namespace binder_host::socket {

class FrameReader {
  public:
    enum class Result {
        kNeedMore,   // no complete record buffered yet
        kHello,      // the peer's handshake record is in the out argument
        kFrame,      // a frame is in the out argument
        kMalformed,  // the stream is broken; error() says how
    };

    // `objectDataSize`: the bytes a binder occupies in a payload's data, so
    // that object entries can be checked not to overlap or run past the end.
    // The buffer is charged to `account` when it is not null.
    explicit FrameReader(uint32_t objectDataSize, PeerLedger::Account* account = nullptr);

    // Room for at least one byte; valid until the next call of any method.
    uint8_t* writableSpace(size_t* size);
    // `size` bytes of that room now hold data; more than the room ends the
    // process (a caller's bug).
    void commit(size_t size);

    // The first record of a stream is the peer's handshake, every later one
    // a frame. Of `frame`, the kind and the fields of that kind are set, the
    // others left as they were. Views in `frame` stay valid until the next
    // call of any method.
    Result next(Hello* hello, DecodedFrame* frame);

    // Why the stream is malformed, for the log.
    const std::string& error() const { return error_; }

    // Bytes committed but not yet handed out.
    size_t buffered() const { return end_ - begin_; }

    // The buffered bytes of a record that has begun and is not complete
    // (0 when the buffer is empty or next() has a whole record to hand out).
    size_t incompleteRecordBytes() const;

    // Bytes the reader holds for its stream, whatever it buffers.
    size_t capacity() const { return buffer_.size(); }

    // Gives the buffer back for good: the stream is over. Any later call
    // but capacity() is a caller's bug.
    void release() noexcept;

  private:
    Result fail(std::string message);
    Result parseHello(const uint8_t* p, Hello* hello);
    Result parseBody(FrameKind kind, const uint8_t* body, uint32_t bodySize, DecodedFrame* frame);
    Result parsePayload(const uint8_t* p, uint32_t bytesLeft, uint32_t dataSize,
                        uint32_t objectCount, Payload* payload);

    const uint32_t objectDataSize_;
    PeerBuffer buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool helloDone_ = false;
    bool broken_ = false;
    std::string error_;
};

// The version both ends speak, or 0 when their ranges do not meet.
uint16_t negotiateVersion(const Hello& ours, const Hello& theirs);

}  // namespace binder_host::socket
