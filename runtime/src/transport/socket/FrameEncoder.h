// Builds the bytes of the handshake and of every frame kind.
//
// A payload frame is written as three parts so that a parcel's data can go to
// the socket straight from the parcel: a prefix (frame header and fixed
// fields), the data with its padding, and the object table.
#pragma once

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/socket/Frame.h"

namespace binder_host::socket {

void encodeHello(uint8_t (&out)[kHelloSize], const Hello& hello);

// A transaction, one-way call or reply ready to be written. It refers to the
// data it was made from, which must outlive it (or be copied by toBytes).
class OutgoingPayloadFrame {
  public:
    // Preconditions (a caller's bug: the process ends): payloadFits(dataSize,
    // objects.size()); kind kTransaction or kOneWay.
    static OutgoingPayloadFrame transaction(FrameKind kind, const TransactionHeader& header,
                                            const uint8_t* data, uint32_t dataSize,
                                            const std::vector<ObjectEntry>& objects);
    static OutgoingPayloadFrame reply(const ReplyHeader& header, const uint8_t* data,
                                      uint32_t dataSize, const std::vector<ObjectEntry>& objects);

    // The whole frame as one byte string.
    std::vector<uint8_t> toBytes() const;

    // At most four pieces: prefix, data, padding, objects. Valid while this
    // object lives and is not moved.
    size_t fillIovecs(iovec (&pieces)[4]) const;

    size_t totalSize() const;

  private:
    OutgoingPayloadFrame() = default;
    void setPayload(const uint8_t* data, uint32_t dataSize,
                    const std::vector<ObjectEntry>& objects);

    // Only the first prefixSize_ bytes are written and read.
    std::array<uint8_t, kFrameHeaderSize + kTransactionFixedSize> prefix_;
    size_t prefixSize_ = 0;
    const uint8_t* data_ = nullptr;
    uint32_t dataSize_ = 0;
    std::vector<uint8_t> objectBytes_;
};

inline constexpr size_t kReleaseFrameSize = kFrameHeaderSize + kReleaseBodySize;
void encodeRelease(uint8_t (&out)[kReleaseFrameSize], const ReleaseBody& release);

// `text` longer than kMaxErrorText is cut to that length.
std::vector<uint8_t> encodeError(int32_t reason, std::string_view text);

}  // namespace binder_host::socket
