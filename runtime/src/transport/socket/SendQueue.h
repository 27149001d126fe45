// The bytes a connection sends: a frame goes to the socket with one system
// call, and what the socket does not take at once waits here, as a copy,
// until the socket has room.
//
// Frames up to kJoinedFrameLimit that come in several pieces are first
// joined in a buffer on the stack: send() of one buffer costs far less than
// sendmsg() of several, whose vector the kernel copies and checks piece by
// piece. The bytes of a sensitive frame (a call or reply made with
// FLAG_CLEAR_BUF) are wiped wherever this class keeps them: the joined copy
// once it is written, a queued chunk once it is sent or dropped.
//
// Queued frames share chunks of kSendChunkBytes (one to a chunk when
// larger, and never a sensitive frame with an ordinary one), and one chunk
// of that size is kept once sent for the next: a stream of small frames
// that the socket cannot take at once allocates only when the queue grows.
//
// Not thread-safe: the connection's lock guards it. The socket is never
// owned here; each call is given the descriptor to write to.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "transport/socket/PeerBuffer.h"
#include "transport/socket/PeerLedger.h"

namespace binder_host::socket {

// A one-way call waits while more than this is queued unsent.
inline constexpr size_t kOneWaySendLimit = 2 * 1024 * 1024;
// Beyond this the peer is taken to be stuck and is disconnected.
inline constexpr size_t kQueuedSendLimit = 32 * 1024 * 1024;
// Frames up to this size are written from one buffer.
inline constexpr size_t kJoinedFrameLimit = 4096 + 64;
// The most pieces a frame is written in: its header, payload and objects.
inline constexpr size_t kMaxFramePieces = 4;
// The storage of a queued chunk that several frames share.
inline constexpr size_t kSendChunkBytes = 16 * 1024;

enum class Sensitivity : uint8_t {
    kOrdinary,
    // Wiped wherever it rests once it is no longer needed.
    kSensitive,
};

class SendQueue {
  public:
    // What write() did with a frame.
    enum class Written {
        kWhole,         // the socket took all of it
        kQueuedFirst,   // the rest waits, and the queue was empty before
        kQueuedBehind,  // the rest waits behind earlier bytes
        kSocketFailed,  // the socket refused it for good
        kOutOfMemory,   // part was sent, and the rest could not be kept
        kOverLimit,     // queued, and the queue is now over kQueuedSendLimit
    };

    // What flush() did.
    enum class Flushed {
        kNothingQueued,
        kWrote,  // wrote what the socket took; some may still wait
        kSocketFailed,
    };

    // Queued chunks are charged to `account`, which outlives the queue.
    explicit SendQueue(PeerLedger::Account* account) noexcept
        : account_(account), spare_(account) {}
    ~SendQueue() { clear(); }
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Writes the frame in `pieces` (at most kMaxFramePieces; more is a bug
    // of ours and ends the process) to `fd` without blocking
    // when nothing waits before it, and queues a copy of what the socket
    // did not take.
    [[nodiscard]] Written write(int fd, const iovec* pieces, size_t count, Sensitivity sensitivity);
    // Queues a copy of `size` bytes behind everything else, without trying
    // the socket. Throws std::bad_alloc, queueing nothing.
    void append(const uint8_t* bytes, size_t size);
    // Writes queued bytes to `fd` (nothing when `fd` is negative) until the
    // socket is full or the queue empty.
    [[nodiscard]] Flushed flush(int fd);
    // Drops every queued byte, wiping the sensitive ones, and the kept chunk.
    void clear() noexcept;

    bool empty() const noexcept { return chunks_.empty(); }
    size_t queuedBytes() const noexcept { return queuedBytes_; }
    // A one-way call waits while this is true.
    bool overOneWayLimit() const noexcept { return queuedBytes_ > kOneWaySendLimit; }

    // Whether a sent chunk is kept for the next frames (a test's question).
    bool keepsSpareChunk() const noexcept { return spare_.size() > 0; }

    // For tests: called with each chunk's bytes (those frames filled) just
    // before its storage is given back or kept, after a sensitive chunk's
    // wipe.
    using RetiredHook = void (*)(void* cookie, const uint8_t* bytes, size_t size);
    void setRetiredHookForTest(RetiredHook hook, void* cookie) noexcept {
        retiredHook_ = hook;
        retiredCookie_ = cookie;
    }

  private:
    struct Chunk {
        PeerBuffer bytes;
        size_t filled = 0;  // bytes of frames, from the start
        size_t sent = 0;
        Sensitivity sensitivity = Sensitivity::kOrdinary;
    };

    // write() of a frame up to kJoinedFrameLimit with nothing queued: its
    // pieces joined, sent with one send().
    Written writeSmall(int fd, const iovec* pieces, size_t count, size_t total,
                       Sensitivity sensitivity);
    // Queues what the socket did not take of a frame: all but the first
    // `sent` of the `total` bytes of `pieces`.
    Written queueRest(const iovec* pieces, size_t count, size_t sent, size_t total,
                      Sensitivity sensitivity);
    // Copies the `size` bytes of `pieces` that follow their first `skip`
    // behind everything queued. Throws std::bad_alloc, queueing nothing.
    void queueCopy(const iovec* pieces, size_t count, size_t skip, size_t size,
                   Sensitivity sensitivity);
    // Throws std::bad_alloc.
    Chunk newChunk(size_t size);
    void retire(Chunk& chunk) noexcept;

    PeerLedger::Account* account_;
    std::deque<Chunk> chunks_;
    // A sent chunk of kSendChunkBytes, kept for the next (still charged).
    PeerBuffer spare_;
    size_t queuedBytes_ = 0;
    RetiredHook retiredHook_ = nullptr;
    void* retiredCookie_ = nullptr;
};

}  // namespace binder_host::socket
