// Golden bytes of every record the socket transport sends. These bytes are
// the protocol: docs/wire-protocol.md shows the same examples.
#include "transport/socket/FrameEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bytes.h"

namespace binder_host::socket {
namespace {

using testing::Bytes;

// Joins the pieces from fillIovecs() in order, as a gathering write would send them, so the tests
// can hold that form of a frame against toBytes(). Only the first `count` entries are read,
// because the array starts uninitialised.
std::vector<uint8_t> flatten(const OutgoingPayloadFrame& frame) {
    iovec pieces[4];
    const size_t count = frame.fillIovecs(pieces);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        const auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
        bytes.insert(bytes.end(), base, base + pieces[i].iov_len);
    }
    return bytes;
}

TEST(FrameEncoder, HelloGoldenBytes) {
    uint8_t out[kHelloSize];
    encodeHello(out, Hello{1, 3, 7, WireStability::kVintf});
    const std::vector<uint8_t> expected =
            Bytes().text("BNDH").u16(1).u16(3).u32(7).u8(1).u8(0).u16(0);
    // `out` starts uninitialised, so the whole 16 bytes are compared: the encoder has to write the
    // zero reserved fields itself and not rely on the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(out, out + kHelloSize), expected);
}

TEST(FrameEncoder, TransactionAndOneWayGoldenBytes) {
    // Thirteen bytes is not a multiple of 4, so the frame needs three bytes of padding before the
    // object entries, which then start at an aligned position.
    const uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'};
    // The two entries cover both origins (1 for kSender, 2 for kReceiver) and both stabilities (1
    // for kVintf, 0 for kLocal) as they appear on the wire.
    const std::vector<ObjectEntry> objects = {
            {4, ObjectOrigin::kSender, WireStability::kVintf, 0x11},
            {8, ObjectOrigin::kReceiver, WireStability::kLocal, 0x22},
    };
    // Both kinds share one layout. The one-way case differs in its kind number, in having 0 for
    // both call ids, and in the lowest flag bit.
    struct Case {
        FrameKind kind;
        TransactionHeader header;
        uint16_t kindOnWire;
    } cases[] = {
            {FrameKind::kTransaction, {5, 9, 2, 0x10, 0x10000000}, 1},
            {FrameKind::kOneWay, {5, 0, 0, 0x10, 0x10000001}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindOnWire);
        const OutgoingPayloadFrame frame =
                OutgoingPayloadFrame::transaction(c.kind, c.header, data, sizeof data, objects);
        // The body is 28 fixed bytes, 13 data bytes padded to 16, and two 12-byte object entries:
        // 68 in all. The 8 header bytes are not counted in it, so totalSize() is 76.
        const std::vector<uint8_t> expected = Bytes().u32(28 + 16 + 24)  // body size
                                                      .u16(c.kindOnWire)
                                                      .u16(0)
                                                      .u32(5)  // handle
                                                      .u32(c.header.callId)
                                                      .u32(c.header.parentCallId)
                                                      .u32(0x10)  // code
                                                      .u32(c.header.flags)
                                                      .u32(13)  // data size
                                                      .u32(2)   // object count
                                                      .text("abcdefghijklm")
                                                      .zeros(3)  // padding
                                                      .u32(4)
                                                      .u8(1)
                                                      .u8(1)
                                                      .u16(0)
                                                      .u32(0x11)
                                                      .u32(8)
                                                      .u8(2)
                                                      .u8(0)
                                                      .u16(0)
                                                      .u32(0x22);
        // The copied form, the gathered form and the announced size must agree, or a sender using
        // one of them would put a different frame on the wire.
        EXPECT_EQ(frame.toBytes(), expected);
        EXPECT_EQ(flatten(frame), expected);
        EXPECT_EQ(frame.totalSize(), expected.size());
    }
}

TEST(FrameEncoder, ReplyGoldenBytes) {
    // Four data bytes are already aligned, so no padding follows them and the body is exactly 16 +
    // 4.
    const uint8_t data[] = {1, 2, 3, 4};
    const OutgoingPayloadFrame frame =
            OutgoingPayloadFrame::reply(ReplyHeader{9, -32}, data, sizeof data, {});
    const std::vector<uint8_t> expected = Bytes().u32(16 + 4)
                                                  .u16(3)
                                                  .u16(0)
                                                  .u32(9)    // call id
                                                  .i32(-32)  // status
                                                  .u32(4)    // data size
                                                  .u32(0)    // object count
                                                  .raw({1, 2, 3, 4});
    EXPECT_EQ(frame.toBytes(), expected);
    EXPECT_EQ(flatten(frame), expected);
}

TEST(FrameEncoder, EmptyReplyIsItsFixedFieldsOnly) {
    // Null data is accepted together with size 0. The data size and object count are still
    // written, as zeros.
    const OutgoingPayloadFrame frame =
            OutgoingPayloadFrame::reply(ReplyHeader{1, 0}, nullptr, 0, {});
    const std::vector<uint8_t> expected = Bytes().u32(16).u16(3).u16(0).u32(1).i32(0).u32(0).u32(0);
    EXPECT_EQ(frame.toBytes(), expected);
    iovec pieces[4];
    // Empty parts get no piece of their own: header and fixed fields travel as a single one.
    EXPECT_EQ(frame.fillIovecs(pieces), 1u);
}

TEST(FrameEncoder, ReleaseGoldenBytes) {
    uint8_t out[kReleaseFrameSize];
    encodeRelease(out, ReleaseBody{0x1234, 3});
    const std::vector<uint8_t> expected = Bytes().u32(8).u16(4).u16(0).u32(0x1234).u32(3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + kReleaseFrameSize), expected);
}

TEST(FrameEncoder, ErrorGoldenBytesAndTextCut) {
    // The text size field counts the 3 characters alone, while the body size also counts the
    // padding byte: 8 + 3 + 1 = 12.
    const std::vector<uint8_t> expected =
            Bytes().u32(8 + 4).u16(5).u16(0).i32(1).u32(3).text("bye").zeros(1);
    EXPECT_EQ(encodeError(1, "bye"), expected);

    // Text over the limit is cut, not refused. Both size fields describe the cut text, and no
    // padding is expected because the limit is itself a multiple of 4.
    const std::string longText(kMaxErrorText + 50, 'x');
    const std::vector<uint8_t> cut = encodeError(2, longText);
    const std::vector<uint8_t> expectedCut = Bytes().u32(8 + kMaxErrorText)
                                                     .u16(5)
                                                     .u16(0)
                                                     .i32(2)
                                                     .u32(kMaxErrorText)
                                                     .text(std::string(kMaxErrorText, 'x'));
    EXPECT_EQ(cut, expectedCut);
}

TEST(FrameEncoderDeathTest, RefusesPayloadsThatItsCallerShouldHaveRefused) {
    // One byte over the data limit, with no objects, so the data size alone causes the death.
    const std::vector<uint8_t> data(kMaxPayloadData + 1, 0);
    EXPECT_DEATH(OutgoingPayloadFrame::reply(ReplyHeader{1, 0}, data.data(),
                                             static_cast<uint32_t>(data.size()), {}),
                 "OutgoingPayloadFrame: a payload over the limits reached the encoder");
    // Here 4 data bytes are within bounds, which leaves the object count, one over its limit, as
    // the only cause.
    const std::vector<ObjectEntry> objects(kMaxPayloadObjects + 1);
    EXPECT_DEATH(OutgoingPayloadFrame::reply(ReplyHeader{1, 0}, data.data(), 4, objects),
                 "OutgoingPayloadFrame: a payload over the limits reached the encoder");
    // transaction() takes the kind as an argument, so it has to refuse kinds whose fixed fields
    // are laid out differently, such as a reply.
    EXPECT_DEATH(OutgoingPayloadFrame::transaction(FrameKind::kReply, TransactionHeader{}, nullptr,
                                                   0, {}),
                 "OutgoingPayloadFrame: not a transaction kind");
}

}  // namespace
}  // namespace binder_host::socket
