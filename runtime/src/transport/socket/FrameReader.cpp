/*
 * Cuts a peer's byte stream into records and checks each one before handing it out. The caller
 * reads into writableSpace(), reports the amount with commit(), then calls next() until it answers
 * kNeedMore. Unread bytes lie between begin_ and end_ in one buffer, which grows for a large frame
 * and shrinks afterwards. The first record must be the handshake; frames follow. A malformed
 * record breaks the reader for good, with the reason kept in error_.
 */
#include "transport/socket/FrameReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "status/Fatal.h"

namespace binder_host::socket {
namespace {

// Small enough that an idle connection costs little, large enough that a
// typical call arrives in one read.
constexpr size_t kIdleBufferSize = 2 * 1024;
// A buffer grown for a frame is kept up to this size, so that a stream of
// frames a little over the idle size does not allocate for each; above it,
// it shrinks back after the frame.
constexpr size_t kKeptBufferSize = 32 * 1024;

// The arguments are all widened to unsigned long long, so `fmt` must use the ll forms whatever the
// type at the call. Text beyond 159 characters is cut.
std::string format(const char* fmt, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

bool allZero(const uint8_t* p, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// A range check, which relies on kTransaction being the lowest kind and kError the highest, with
// no gaps. A kind added outside that range must move a bound.
bool knownKind(uint16_t kind) {
    return kind >= static_cast<uint16_t>(FrameKind::kTransaction) &&
           kind <= static_cast<uint16_t>(FrameKind::kError);
}

}  // namespace

FrameReader::FrameReader(uint32_t objectDataSize, PeerLedger::Account* account)
    : objectDataSize_(objectDataSize), buffer_(account) {
    // parsePayload() wants offsets divisible by 4; a size that is a multiple of 4 lets binders lie
    // back to back and still meet that.
    if (objectDataSize == 0 || objectDataSize % 4 != 0) {
        fatal("FrameReader: a binder's size in the data must be a positive multiple of 4");
    }
    buffer_.reallocate(kIdleBufferSize);
}

// Marks the reader broken as well, so next() answers kMalformed from here on instead of looking
// into the released buffer.
void FrameReader::release() noexcept {
    buffer_.release();
    begin_ = 0;
    end_ = 0;
    broken_ = true;
}

// Makes room for the rest of the record at begin_ and answers where to read to. It may move or
// reallocate the buffer, so the views in a DecodedFrame from next() must be finished with before
// this is called.
uint8_t* FrameReader::writableSpace(size_t* size) {
    const size_t have = end_ - begin_;
    // The record being assembled decides how much room is needed; until a
    // frame's header has arrived, the idle size is enough. next() has refused
    // an oversized body before room is ever made for it.
    size_t needed = kIdleBufferSize;
    if (helloDone_ && have >= kFrameHeaderSize) {
        const uint32_t bodySize = getU32(buffer_.data() + begin_);
        // An oversized body adds nothing to the room; next() will refuse it from the header.
        if (bodySize <= kMaxFrameBody) needed = std::max(needed, kFrameHeaderSize + bodySize);
    }
    // Shrinks only when the unread bytes fit the smaller buffer. With 100 KiB allocated, 300 bytes
    // unread and a small frame next, the buffer goes back to 2048 bytes and the 300 move to its
    // front.
    if (buffer_.size() > kKeptBufferSize && buffer_.size() > needed && have <= needed) {
        // One large frame must not pin a megabyte for the connection's life.
        buffer_.reallocate(needed, begin_, have);
        begin_ = 0;
        end_ = have;
    } else if (buffer_.size() - begin_ < needed || end_ == buffer_.size()) {
        // Growing is for a buffer too small as a whole; otherwise sliding the unread bytes forward
        // is enough. In a 2048-byte buffer with begin_ 1900 and end_ 2000, only 148 bytes remain
        // from begin_, so the 100 unread bytes move to the front and 1948 become writable.
        if (buffer_.size() < needed) {
            buffer_.reallocate(needed, begin_, have);
        } else {
            // The old and new places can overlap, which memcpy does not allow.
            std::memmove(buffer_.data(), buffer_.data() + begin_, have);
        }
        begin_ = 0;
        end_ = have;
    }
    // Only a caller that skipped next() can find the buffer full here.
    if (end_ == buffer_.size()) buffer_.reallocate(buffer_.size() + kIdleBufferSize, 0, end_);
    *size = buffer_.size() - end_;
    return buffer_.data() + end_;
}

// Answers how many bytes of a partly received record are waiting. A complete record that next()
// has not taken yet counts as 0, as does a broken stream.
size_t FrameReader::incompleteRecordBytes() const {
    const size_t have = end_ - begin_;
    if (broken_ || have == 0) return 0;
    if (!helloDone_) return have < kHelloSize ? have : 0;
    if (have < kFrameHeaderSize) return have;
    const uint32_t bodySize = getU32(buffer_.data() + begin_);
    // `have` covers the header here, so the subtraction cannot wrap. Adding the header to bodySize
    // instead could overflow a 32-bit size_t, as the limit has not been checked at this point.
    return have - kFrameHeaderSize < bodySize ? have : 0;
}

void FrameReader::commit(size_t size) {
    // end_ never passes the buffer's size, so the subtraction cannot wrap either.
    if (size > buffer_.size() - end_) fatal("FrameReader: committed more than the writable space");
    end_ += size;
}

// Returns the result so that a check can fail and leave in one statement.
FrameReader::Result FrameReader::fail(std::string message) {
    broken_ = true;
    error_ = std::move(message);
    return Result::kMalformed;
}

// Hands out at most one record a call: the handshake into `hello`, later ones into `frame`.
// kNeedMore consumes nothing, so the same header is parsed again once more bytes have come.
FrameReader::Result FrameReader::next(Hello* hello, DecodedFrame* frame) {
    // After a bad record there is no telling where the next one starts, so the stream is never
    // resumed.
    if (broken_) return Result::kMalformed;
    const size_t have = end_ - begin_;
    const uint8_t* p = buffer_.data() + begin_;
    if (!helloDone_) {
        if (have < kHelloSize) return Result::kNeedMore;
        const Result result = parseHello(p, hello);
        if (result != Result::kMalformed) {
            begin_ += kHelloSize;
            helloDone_ = true;
        }
        return result;
    }
    if (have < kFrameHeaderSize) return Result::kNeedMore;
    const uint32_t bodySize = getU32(p);
    const uint16_t kind = getU16(p + 4);
    const uint16_t reserved = getU16(p + 6);
    // Refuse from the header alone, before any room is made for the body.
    if (bodySize > kMaxFrameBody) {
        return fail(format("frame body of %llu bytes is over the limit of %llu", bodySize,
                           kMaxFrameBody));
    }
    // These checks also come before the wait for the body, so a bad header is refused without
    // waiting for bytes that may never come.
    if (!knownKind(kind)) return fail(format("unknown frame kind %llu", kind));
    if (reserved != 0) return fail(format("reserved header field is %llu, not 0", reserved));
    if (have - kFrameHeaderSize < bodySize) return Result::kNeedMore;
    const Result result =
            parseBody(static_cast<FrameKind>(kind), p + kFrameHeaderSize, bodySize, frame);
    // Only the index moves; the bytes stay where they are, which keeps the frame's views valid
    // until the buffer is next changed.
    if (result == Result::kFrame) begin_ += kFrameHeaderSize + bodySize;
    return result;
}

// Fields are stored as they are read, so `hello` may be partly filled when this fails and means
// something only on kHello.
FrameReader::Result FrameReader::parseHello(const uint8_t* p, Hello* hello) {
    const uint32_t magic = getU32(p);
    if (magic != kHelloMagic) {
        return fail(format("stream does not begin with the handshake (magic 0x%08llx)", magic));
    }
    hello->minVersion = getU16(p + 4);
    hello->maxVersion = getU16(p + 6);
    hello->rootHandle = getU32(p + 8);
    const uint8_t stability = p[12];
    // Version 0 is refused because negotiateVersion() uses 0 for "no common version".
    if (hello->minVersion == 0 || hello->minVersion > hello->maxVersion) {
        return fail(format("handshake offers an empty version range %llu..%llu", hello->minVersion,
                           hello->maxVersion));
    }
    // Checked on the raw byte, before it is cast to the enumeration below.
    if (stability > static_cast<uint8_t>(WireStability::kVintf)) {
        return fail(format("handshake gives the root unknown stability %llu", stability));
    }
    if (p[13] != 0 || getU16(p + 14) != 0) return fail("handshake has a reserved field set");
    if (hello->rootHandle == kNoHandle && stability != 0) {
        return fail("handshake gives stability to no root");
    }
    hello->rootStability = static_cast<WireStability>(stability);
    return Result::kHello;
}

// Checks the data, padding and object table that follow a frame's fixed fields.
// Payload::objectAt() later casts the origin and stability bytes unchecked, relying on the loop
// here. `payload` is filled before the entries are checked, so it counts only on kFrame.
FrameReader::Result FrameReader::parsePayload(const uint8_t* p, uint32_t bytesLeft,
                                              uint32_t dataSize, uint32_t objectCount,
                                              Payload* payload) {
    if (dataSize > kMaxPayloadData) {
        return fail(format("payload data of %llu bytes is over the limit of %llu", dataSize,
                           kMaxPayloadData));
    }
    if (objectCount > kMaxPayloadObjects) {
        return fail(format("payload of %llu objects is over the limit of %llu", objectCount,
                           kMaxPayloadObjects));
    }
    // Both factors are bounded above, so this cannot overflow.
    const uint64_t expected =
            uint64_t{paddedSize(dataSize)} + uint64_t{objectCount} * kObjectEntrySize;
    // An exact match keeps the pointers below inside the body that has arrived, and leaves no
    // stray bytes after the table.
    if (expected != bytesLeft) {
        return fail(format("frame body holds %llu payload bytes, its fields say %llu", bytesLeft,
                           expected));
    }
    const uint32_t padding = paddedSize(dataSize) - dataSize;
    if (!allZero(p + dataSize, padding)) return fail("payload padding is not zero");
    payload->data = p;
    payload->dataSize = dataSize;
    payload->objects = p + paddedSize(dataSize);
    payload->objectCount = objectCount;

    // Entries must come in ascending order, so one pass finds overlaps and duplicates. If a binder
    // takes 24 bytes, one at offset 8 sets this to 32: a next offset of 28 is refused, 32 is
    // accepted.
    uint32_t nextFree = 0;  // first data offset a following binder may take
    for (uint32_t i = 0; i < objectCount; ++i) {
        const uint8_t* e = payload->objects + static_cast<size_t>(i) * kObjectEntrySize;
        const uint32_t offset = getU32(e);
        const uint8_t origin = e[4];
        const uint8_t stability = e[5];
        const uint16_t reserved = getU16(e + 6);
        const uint32_t handle = getU32(e + 8);
        if (offset % 4 != 0) {
            return fail(format("object %llu at offset %llu is not aligned", i, offset));
        }
        if (offset < nextFree) {
            return fail(format("object %llu at offset %llu overlaps or precedes the one before", i,
                               offset));
        }
        // The first test keeps the unsigned subtraction from wrapping when the data is smaller
        // than one binder. With 40 data bytes and 24 per binder, the last offset allowed is 16.
        if (dataSize < objectDataSize_ || offset > dataSize - objectDataSize_) {
            return fail(format("object %llu at offset %llu runs past the %llu data bytes", i,
                               offset, dataSize));
        }
        if (origin != static_cast<uint8_t>(ObjectOrigin::kSender) &&
            origin != static_cast<uint8_t>(ObjectOrigin::kReceiver)) {
            return fail(format("object %llu has unknown origin %llu", i, origin));
        }
        if (stability > static_cast<uint8_t>(WireStability::kVintf)) {
            return fail(format("object %llu has unknown stability %llu", i, stability));
        }
        if (reserved != 0) return fail(format("object %llu has a reserved field set", i));
        if (handle == kNoHandle) return fail(format("object %llu has handle 0", i));
        nextFree = offset + objectDataSize_;
    }
    return Result::kFrame;
}

// Expects the whole body to be in the buffer. Each case checks the length before it reads a field,
// since bytes past a short body belong to the next record or were never received. On failure
// `frame` may be partly overwritten.
FrameReader::Result FrameReader::parseBody(FrameKind kind, const uint8_t* body, uint32_t bodySize,
                                           DecodedFrame* frame) {
    // Every field of the kind is set below; the others keep what they held.
    frame->kind = kind;
    switch (kind) {
        case FrameKind::kTransaction:
        case FrameKind::kOneWay: {
            if (bodySize < kTransactionFixedSize) {
                return fail(format(
                        "transaction body of %llu bytes is shorter than its %llu fixed bytes",
                        bodySize, kTransactionFixedSize));
            }
            TransactionHeader& t = frame->transaction;
            t.handle = getU32(body);
            t.callId = getU32(body + 4);
            t.parentCallId = getU32(body + 8);
            t.code = getU32(body + 12);
            t.flags = getU32(body + 16);
            if (t.handle == kNoHandle) return fail("transaction to handle 0");
            if ((t.flags & ~kKnownFlags) != 0) {
                return fail(
                        format("transaction carries unknown flags 0x%llx", t.flags & ~kKnownFlags));
            }
            // The frame kind and the flag state the same thing twice, and the two must agree in
            // both directions.
            const bool oneWayFlag = (t.flags & kFlagOneWay) != 0;
            if (kind == FrameKind::kTransaction) {
                if (t.callId == kNoCall) return fail("two-way transaction without a call id");
                if (oneWayFlag) return fail("two-way transaction carries the one-way flag");
            } else {
                // A one-way call gets no reply to match by id, so both ids must be kNoCall.
                if (t.callId != kNoCall || t.parentCallId != kNoCall) {
                    return fail("one-way transaction carries a call id");
                }
                if (!oneWayFlag) return fail("one-way transaction lacks the one-way flag");
            }
            // The last two fixed fields, the data size and object count, go unchecked to
            // parsePayload(), which holds them to the limits and to the bytes left.
            return parsePayload(body + kTransactionFixedSize, bodySize - kTransactionFixedSize,
                                getU32(body + 20), getU32(body + 24), &frame->payload);
        }
        case FrameKind::kReply: {
            if (bodySize < kReplyFixedSize) {
                return fail(format("reply body of %llu bytes is shorter than its %llu fixed bytes",
                                   bodySize, kReplyFixedSize));
            }
            frame->reply.callId = getU32(body);
            frame->reply.status = static_cast<int32_t>(getU32(body + 4));
            if (frame->reply.callId == kNoCall) return fail("reply without a call id");
            return parsePayload(body + kReplyFixedSize, bodySize - kReplyFixedSize,
                                getU32(body + 8), getU32(body + 12), &frame->payload);
        }
        case FrameKind::kRelease: {
            // A release has no variable part, so a longer body is as wrong as a shorter one.
            if (bodySize != kReleaseBodySize) {
                return fail(
                        format("release body of %llu bytes, not %llu", bodySize, kReleaseBodySize));
            }
            frame->release.handle = getU32(body);
            frame->release.count = getU32(body + 4);
            if (frame->release.handle == kNoHandle) return fail("release of handle 0");
            if (frame->release.count == 0) return fail("release of no references");
            return Result::kFrame;
        }
        case FrameKind::kError: {
            if (bodySize < kErrorFixedSize) {
                return fail(format("error body of %llu bytes is shorter than its %llu fixed bytes",
                                   bodySize, kErrorFixedSize));
            }
            const uint32_t textSize = getU32(body + 4);
            // Checked before paddedSize() is applied, so a huge length cannot overflow when
            // rounded up.
            if (textSize > kMaxErrorText) {
                return fail(format("error text of %llu bytes is over the limit of %llu", textSize,
                                   kMaxErrorText));
            }
            if (bodySize - kErrorFixedSize != paddedSize(textSize)) {
                return fail(format("error body holds %llu text bytes, its field says %llu",
                                   bodySize - kErrorFixedSize, paddedSize(textSize)));
            }
            // The size match above guarantees that the padding lies within the body.
            if (!allZero(body + kErrorFixedSize + textSize, paddedSize(textSize) - textSize)) {
                return fail("error text padding is not zero");
            }
            frame->errorReason = static_cast<int32_t>(getU32(body));
            // Points into the reader's buffer and has no terminating zero; use it only together
            // with errorTextSize.
            frame->errorText = reinterpret_cast<const char*>(body + kErrorFixedSize);
            frame->errorTextSize = textSize;
            return Result::kFrame;
        }
    }
    // next() has already refused kinds outside knownKind(); this answers for a value that has no
    // case above.
    return fail("unknown frame kind");
}

uint16_t negotiateVersion(const Hello& ours, const Hello& theirs) {
    const uint16_t high = std::min(ours.maxVersion, theirs.maxVersion);
    const uint16_t low = std::max(ours.minVersion, theirs.minVersion);
    return high >= low ? high : 0;
}

}  // namespace binder_host::socket
