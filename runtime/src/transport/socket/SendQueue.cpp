/*
 * Sends frames in order over a socket without waiting for room. With nothing queued, write() sends
 * from the caller's memory or from a joined stack copy; with chunks waiting, it skips the socket
 * and goes through queueRest(), so a new frame cannot overtake older bytes. queueCopy() adds to
 * the tail chunk while flush() drains the front one, and queuedBytes_ follows both. A chunk leaves
 * through retire(), whether it was sent or dropped by clear().
 */
#include "transport/socket/SendQueue.h"

#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "status/Fatal.h"

namespace binder_host::socket {
namespace {

// Zeroes `size` bytes at `bytes` however the scope ends; nothing when `size`
// is 0.
class WipeOnExit {
  public:
    WipeOnExit(uint8_t* bytes, size_t size) noexcept : bytes_(bytes), size_(size) {}
    ~WipeOnExit() {
        // A plain memset of storage that is not read again may be optimized away; explicit_bzero
        // is not.
        if (size_ > 0) explicit_bzero(bytes_, size_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    uint8_t* bytes_;
    size_t size_;
};

}  // namespace

SendQueue::Written SendQueue::write(int fd, const iovec* pieces, size_t count,
                                    Sensitivity sensitivity) {
    // Checked first because `rest` below has room for only kMaxFramePieces entries.
    if (count > kMaxFramePieces) fatal("binder runtime: a frame of more pieces than a send takes");
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    if (chunks_.empty() && total <= kJoinedFrameLimit)
        return writeSmall(fd, pieces, count, total, sensitivity);
    size_t sent = 0;
    if (chunks_.empty()) {
        iovec rest[kMaxFramePieces];
        size_t first = 0;
        // Partial sends advance the entries of this copy. The caller's `pieces` must stay
        // unchanged, since queueRest() counts `sent` from their start.
        std::copy(pieces, pieces + count, rest);
        while (sent < total) {
            ssize_t n;
            if (count - first == 1) {
                // The descriptor is in blocking mode, so MSG_DONTWAIT is needed on each send.
                // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that
                // could end the process.
                n = ::send(fd, rest[first].iov_base, rest[first].iov_len,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
            } else {
                msghdr message{};
                message.msg_iov = rest + first;
                message.msg_iovlen = count - first;
                n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return Written::kSocketFailed;
            }
            sent += static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            // Steps over the pieces that went out whole, then trims the one cut in the middle.
            // With pieces of 16 and 100 bytes and n = 50, the first is dropped, left becomes 34,
            // and the second goes on at offset 34 with 66 bytes. The >= also drops empty pieces.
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
    if (sent == total) return Written::kWhole;
    return queueRest(pieces, count, sent, total, sensitivity);
}

SendQueue::Written SendQueue::writeSmall(int fd, const iovec* pieces, size_t count, size_t total,
                                         Sensitivity sensitivity) {
    uint8_t joined[kJoinedFrameLimit];
    // A single piece is sent from where it lies, so there is no joined copy to fill or wipe.
    const uint8_t* bytes = count == 1 ? static_cast<const uint8_t*>(pieces[0].iov_base) : joined;
    if (count > 1) {
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            // An empty piece may have a null base, which memcpy must not be given even for zero
            // bytes.
            if (pieces[i].iov_len > 0)
                std::memcpy(joined + at, pieces[i].iov_base, pieces[i].iov_len);
            at += pieces[i].iov_len;
        }
    }
    // Runs on every return below, and only after queueRest() has copied what it needs out of
    // `joined`.
    const WipeOnExit wipe(joined, count > 1 && sensitivity == Sensitivity::kSensitive ? total : 0);
    size_t sent = 0;
    while (sent < total) {
        const ssize_t n = ::send(fd, bytes + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return Written::kSocketFailed;
        }
        sent += static_cast<size_t>(n);
    }
    if (sent == total) return Written::kWhole;
    const iovec whole{const_cast<uint8_t*>(bytes), total};
    return queueRest(&whole, 1, sent, total, sensitivity);
}

SendQueue::Written SendQueue::queueRest(const iovec* pieces, size_t count, size_t sent,
                                        size_t total, Sensitivity sensitivity) {
    // The socket is full: the rest waits for room, as a copy, since the
    // caller's parcel does not outlive the call.
    try {
        queueCopy(pieces, count, sent, total - sent, sensitivity);
    } catch (const std::bad_alloc&) {
        return Written::kOutOfMemory;
    }
    // Read before the addition, to tell whether this frame is the first to wait. At kOverLimit the
    // bytes are already queued and counted.
    const bool wasEmpty = queuedBytes_ == 0;
    queuedBytes_ += total - sent;
    if (queuedBytes_ > kQueuedSendLimit) return Written::kOverLimit;
    return wasEmpty ? Written::kQueuedFirst : Written::kQueuedBehind;
}

void SendQueue::queueCopy(const iovec* pieces, size_t count, size_t skip, size_t size,
                          Sensitivity sensitivity) {
    Chunk* tail = chunks_.empty() ? nullptr : &chunks_.back();
    // A frame's rest is never split between chunks: with 16000 of 16384 bytes filled, 384 are
    // free, so a rest of 500 opens a new chunk. Room already sent from the front of a chunk is not
    // filled again.
    if (tail == nullptr || tail->sensitivity != sensitivity ||
        tail->bytes.size() - tail->filled < size) {
        Chunk chunk = newChunk(std::max(size, kSendChunkBytes));
        chunk.sensitivity = sensitivity;
        // Queued before any byte is copied, so a failed allocation leaves the existing chunks and
        // their fill counts as they were.
        chunks_.push_back(std::move(chunk));
        tail = &chunks_.back();
    }
    for (size_t i = 0; i < count; ++i) {
        const auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
        const size_t length = pieces[i].iov_len;
        // Also passes over empty pieces, since 0 >= 0, so memcpy never sees their base.
        if (skip >= length) {
            skip -= length;
            continue;
        }
        std::memcpy(tail->bytes.data() + tail->filled, base + skip, length - skip);
        tail->filled += length - skip;
        skip = 0;
    }
}

void SendQueue::append(const uint8_t* bytes, size_t size) {
    const iovec piece{const_cast<uint8_t*>(bytes), size};
    queueCopy(&piece, 1, 0, size, Sensitivity::kOrdinary);
    queuedBytes_ += size;
}

SendQueue::Flushed SendQueue::flush(int fd) {
    if (chunks_.empty()) return Flushed::kNothingQueued;
    while (!chunks_.empty() && fd >= 0) {
        Chunk& chunk = chunks_.front();
        const ssize_t n = ::send(fd, chunk.bytes.data() + chunk.sent, chunk.filled - chunk.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return Flushed::kSocketFailed;
        }
        chunk.sent += static_cast<size_t>(n);
        queuedBytes_ -= static_cast<size_t>(n);
        if (chunk.sent == chunk.filled) {
            // Must come before the storage moves to spare_ or is popped, since retire() reads and
            // wipes it in place.
            retire(chunk);
            // Larger chunks are not kept: they were sized for a single frame, and newChunk()
            // reuses only this size.
            if (chunk.bytes.size() == kSendChunkBytes && spare_.size() == 0) {
                spare_ = std::move(chunk.bytes);
            }
            chunks_.pop_front();
        }
    }
    return Flushed::kWrote;
}

void SendQueue::clear() noexcept {
    for (Chunk& chunk : chunks_)
        retire(chunk);
    chunks_.clear();
    spare_.release();
    queuedBytes_ = 0;
}

SendQueue::Chunk SendQueue::newChunk(size_t size) {
    Chunk chunk;
    if (size == kSendChunkBytes && spare_.size() == kSendChunkBytes) {
        chunk.bytes = std::move(spare_);
        // Puts a newly constructed buffer on the same account in place of the moved one, so that
        // flush() can keep a spare again.
        spare_ = PeerBuffer(account_);
        return chunk;
    }
    chunk.bytes = PeerBuffer(account_);
    chunk.bytes.reallocate(size);
    return chunk;
}

void SendQueue::retire(Chunk& chunk) noexcept {
    if (chunk.sensitivity == Sensitivity::kSensitive) {
        // Covers everything filled, not just what was sent, because clear() also retires chunks
        // with unsent bytes.
        explicit_bzero(chunk.bytes.data(), chunk.filled);
    }
    if (retiredHook_ != nullptr) retiredHook_(retiredCookie_, chunk.bytes.data(), chunk.filled);
}

}  // namespace binder_host::socket
