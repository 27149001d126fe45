/*
 * Lays out outgoing records byte by byte, at the offsets where FrameReader reads them back.
 * Payload frames keep only a pointer to the caller's data and encode the rest themselves;
 * fillIovecs() then lists the parts in wire order for a gathered write, and toBytes() joins the
 * same parts into one copy. The handshake, release and error records are small and are built
 * whole. A change to a layout here needs the same change in the reader.
 */
#include "transport/socket/FrameEncoder.h"

#include <cstring>

#include "status/Fatal.h"

namespace binder_host::socket {
namespace {

// Static, so the padding piece from fillIovecs() can point here without belonging to a frame.
constexpr uint8_t kZeroPadding[4] = {0, 0, 0, 0};

// `bodySize` leaves out the header itself, since the reader waits for the header plus that many
// bytes. The last two bytes are reserved, and the reader refuses a value other than 0.
void encodeFrameHeader(uint8_t* out, uint32_t bodySize, FrameKind kind) {
    putU32(out, bodySize);
    putU16(out + 4, static_cast<uint16_t>(kind));
    putU16(out + 6, 0);
}

void encodeObjectEntry(uint8_t* out, const ObjectEntry& entry) {
    putU32(out, entry.offset);
    out[4] = static_cast<uint8_t>(entry.origin);
    out[5] = static_cast<uint8_t>(entry.stability);
    putU16(out + 6, 0);
    putU32(out + 8, entry.handle);
}

// The narrowing cast relies on setPayload() having checked the limits, so both factories call that
// first.
uint32_t payloadBytes(uint32_t dataSize, size_t objectCount) {
    return paddedSize(dataSize) + static_cast<uint32_t>(objectCount * kObjectEntrySize);
}

}  // namespace

void encodeHello(uint8_t (&out)[kHelloSize], const Hello& hello) {
    putU32(out, kHelloMagic);
    putU16(out + 4, hello.minVersion);
    putU16(out + 6, hello.maxVersion);
    putU32(out + 8, hello.rootHandle);
    out[12] = static_cast<uint8_t>(hello.rootStability);
    out[13] = 0;
    putU16(out + 14, 0);
}

void OutgoingPayloadFrame::setPayload(const uint8_t* data, uint32_t dataSize,
                                      const std::vector<ObjectEntry>& objects) {
    // Checked before anything is stored, because the sizes written into the frame are 32-bit and
    // the peer refuses a payload over the limits.
    if (!payloadFits(dataSize, objects.size())) {
        fatal("OutgoingPayloadFrame: a payload over the limits reached the encoder");
    }
    data_ = data;
    dataSize_ = dataSize;
    // An empty objectBytes_ makes fillIovecs() leave the object piece out.
    if (objects.empty()) return;
    objectBytes_.resize(objects.size() * kObjectEntrySize);
    for (size_t i = 0; i < objects.size(); ++i) {
        encodeObjectEntry(objectBytes_.data() + i * kObjectEntrySize, objects[i]);
    }
}

OutgoingPayloadFrame OutgoingPayloadFrame::transaction(FrameKind kind,
                                                       const TransactionHeader& header,
                                                       const uint8_t* data, uint32_t dataSize,
                                                       const std::vector<ObjectEntry>& objects) {
    if (kind != FrameKind::kTransaction && kind != FrameKind::kOneWay) {
        fatal("OutgoingPayloadFrame: not a transaction kind");
    }
    OutgoingPayloadFrame frame;
    frame.setPayload(data, dataSize, objects);
    uint8_t* p = frame.prefix_.data();
    // The header counts the data, padding and object table too, although none of them is copied
    // into the prefix.
    encodeFrameHeader(p, kTransactionFixedSize + payloadBytes(dataSize, objects.size()), kind);
    p += kFrameHeaderSize;
    putU32(p, header.handle);
    putU32(p + 4, header.callId);
    putU32(p + 8, header.parentCallId);
    putU32(p + 12, header.code);
    putU32(p + 16, header.flags);
    putU32(p + 20, dataSize);
    putU32(p + 24, static_cast<uint32_t>(objects.size()));
    frame.prefixSize_ = kFrameHeaderSize + kTransactionFixedSize;
    return frame;
}

OutgoingPayloadFrame OutgoingPayloadFrame::reply(const ReplyHeader& header, const uint8_t* data,
                                                 uint32_t dataSize,
                                                 const std::vector<ObjectEntry>& objects) {
    OutgoingPayloadFrame frame;
    frame.setPayload(data, dataSize, objects);
    uint8_t* p = frame.prefix_.data();
    encodeFrameHeader(p, kReplyFixedSize + payloadBytes(dataSize, objects.size()),
                      FrameKind::kReply);
    p += kFrameHeaderSize;
    putU32(p, header.callId);
    // The cast keeps the bits and the reader casts them back: a status of -1 travels as
    // 0xffffffff.
    putU32(p + 4, static_cast<uint32_t>(header.status));
    putU32(p + 8, dataSize);
    putU32(p + 12, static_cast<uint32_t>(objects.size()));
    frame.prefixSize_ = kFrameHeaderSize + kReplyFixedSize;
    return frame;
}

// Empty parts are skipped, so a frame without data or objects is the prefix alone. The casts are
// there only because iovec has no const form; the pieces are meant for writing out, not for
// reading into.
size_t OutgoingPayloadFrame::fillIovecs(iovec (&pieces)[4]) const {
    size_t count = 0;
    pieces[count++] = {const_cast<uint8_t*>(prefix_.data()), prefixSize_};
    if (dataSize_ > 0) pieces[count++] = {const_cast<uint8_t*>(data_), dataSize_};
    const uint32_t padding = paddedSize(dataSize_) - dataSize_;
    if (padding > 0) pieces[count++] = {const_cast<uint8_t*>(kZeroPadding), padding};
    if (!objectBytes_.empty()) {
        pieces[count++] = {const_cast<uint8_t*>(objectBytes_.data()), objectBytes_.size()};
    }
    return count;
}

size_t OutgoingPayloadFrame::totalSize() const {
    return prefixSize_ + paddedSize(dataSize_) + objectBytes_.size();
}

// The result owns copies of all parts, so the caller's data may go away afterwards.
std::vector<uint8_t> OutgoingPayloadFrame::toBytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(totalSize());
    iovec pieces[4];
    const size_t count = fillIovecs(pieces);
    for (size_t i = 0; i < count; ++i) {
        const auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
        bytes.insert(bytes.end(), base, base + pieces[i].iov_len);
    }
    return bytes;
}

void encodeRelease(uint8_t (&out)[kReleaseFrameSize], const ReleaseBody& release) {
    encodeFrameHeader(out, kReleaseBodySize, FrameKind::kRelease);
    putU32(out + kFrameHeaderSize, release.handle);
    putU32(out + kFrameHeaderSize + 4, release.count);
}

std::vector<uint8_t> encodeError(int32_t reason, std::string_view text) {
    // Cut before any size is computed, so that the length field, the padding and the copy agree.
    if (text.size() > kMaxErrorText) text = text.substr(0, kMaxErrorText);
    const auto textSize = static_cast<uint32_t>(text.size());
    // The zero fill also supplies the padding, which the reader requires to be zero.
    std::vector<uint8_t> bytes(kFrameHeaderSize + kErrorFixedSize + paddedSize(textSize), 0);
    encodeFrameHeader(bytes.data(), kErrorFixedSize + paddedSize(textSize), FrameKind::kError);
    putU32(bytes.data() + kFrameHeaderSize, static_cast<uint32_t>(reason));
    putU32(bytes.data() + kFrameHeaderSize + 4, textSize);
    // An empty view may hold a null pointer, which must not reach memcpy.
    if (textSize > 0) {
        std::memcpy(bytes.data() + kFrameHeaderSize + kErrorFixedSize, text.data(), textSize);
    }
    return bytes;
}

}  // namespace binder_host::socket
