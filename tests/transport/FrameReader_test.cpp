// The reader against everything a peer can send: well-formed streams cut at
// every byte, and malformed ones built by hand with one fault each.
#include "transport/socket/FrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "transport/socket/FrameEncoder.h"

namespace binder_host::socket {
namespace {

using testing::Bytes;

// The bytes a binder takes in a payload's data, for these tests.
constexpr uint32_t kObjectSize = 8;

using Sink = std::function<void(FrameReader::Result, const Hello&, const DecodedFrame&)>;

// Feeds `bytes` `chunk` bytes at a time, handing every record to `sink`.
// Answers kMalformed once the reader refuses the stream, else kNeedMore.
FrameReader::Result feed(FrameReader& reader, const std::vector<uint8_t>& bytes, size_t chunk,
                         const Sink& sink = {}) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        size_t room = 0;
        uint8_t* space = reader.writableSpace(&room);
        // Every complete record was drained in the previous turn, so the reader must be able to
        // offer room again; the loop advances only by what fits there.
        EXPECT_GT(room, 0u);
        // The reader may offer less than a chunk, so `chunk` is an upper bound on each commit and
        // not its exact size.
        const size_t n = std::min({room, chunk, bytes.size() - offset});
        std::memcpy(space, bytes.data() + offset, n);
        reader.commit(n);
        offset += n;
        // One commit can complete several records, so next() is called until it wants more bytes.
        // The sink runs before the reader is called again, while the data and text pointers in the
        // frame still refer to the record just decoded.
        for (;;) {
            Hello hello;
            DecodedFrame frame;
            const FrameReader::Result result = reader.next(&hello, &frame);
            if (result == FrameReader::Result::kNeedMore) break;
            if (result == FrameReader::Result::kMalformed) return result;
            if (sink) sink(result, hello, frame);
        }
    }
    return FrameReader::Result::kNeedMore;
}

// Builds the 16 bytes of a handshake. The defaults are valid: version range 1 to 1, and no root,
// which requires stability 0. Plain integers let a test write values that the enums don't have.
Bytes hello(uint16_t minVersion = 1, uint16_t maxVersion = 1, uint32_t root = 0,
            uint8_t rootStability = 0, uint8_t reserved = 0) {
    return Bytes()
            .text("BNDH")
            .u16(minVersion)
            .u16(maxVersion)
            .u32(root)
            .u8(rootStability)
            .u8(reserved)
            .u16(0);
}

// One 12-byte object entry in raw integers, so that unknown origins and stabilities can be
// written. The defaults are valid: sender origin, local stability and a handle other than 0.
struct ObjectFields {
    uint32_t offset = 0;
    uint8_t origin = 1;
    uint8_t stability = 0;
    uint16_t reserved = 0;
    uint32_t handle = 0x40;
};

// A transaction frame field by field; the defaults make a valid two-way call
// carrying 16 data bytes with one binder at offset 0.
struct TransactionFields {
    // Setting this makes the header disagree with the bytes that follow; the bytes themselves
    // don't change. The optional size and count below work the same way.
    std::optional<uint32_t> bodySize;  // computed from the rest when unset
    uint16_t kind = 1;
    uint16_t headerReserved = 0;
    uint32_t handle = 5;
    uint32_t callId = 9;
    uint32_t parentCallId = 0;
    uint32_t code = 1;
    uint32_t flags = 0x10000000;
    std::optional<uint32_t> dataSize;  // data.size() when unset
    std::optional<uint32_t> objectCount;
    std::vector<uint8_t> data = std::vector<uint8_t>(16, 0xab);
    // When unset, build() adds the zero bytes that alignment needs. A test sets it to put other
    // values there.
    std::optional<std::vector<uint8_t>> padding;
    std::vector<ObjectFields> objects = {ObjectFields{}};

    Bytes build() const {
        const size_t dataBytes = data.size();
        // The outer remainder turns a full 4 into 0: 16 data bytes need (4 - 0) % 4 = 0 bytes of
        // padding, 15 need 1 and 19 need 1.
        const std::vector<uint8_t> pad =
                padding ? *padding : std::vector<uint8_t>((4 - dataBytes % 4) % 4, 0);
        // The defaults give 28 + 16 + 0 + 12 = 56. The sum uses the real contents, so a test that
        // changes `data` or `objects` still gets matching sizes unless it overrides them.
        const uint32_t body =
                static_cast<uint32_t>(28 + dataBytes + pad.size() + objects.size() * 12);
        Bytes b;
        b.u32(bodySize.value_or(body)).u16(kind).u16(headerReserved);
        b.u32(handle).u32(callId).u32(parentCallId).u32(code).u32(flags);
        b.u32(dataSize.value_or(static_cast<uint32_t>(dataBytes)));
        b.u32(objectCount.value_or(static_cast<uint32_t>(objects.size())));
        b.append(data).append(pad);
        for (const ObjectFields& o : objects) {
            b.u32(o.offset).u8(o.origin).u8(o.stability).u16(o.reserved).u32(o.handle);
        }
        return b;
    }
};

// The valid one-way counterpart: nothing answers it, so it has no call id, and its lowest flag bit
// must agree with the kind. It keeps the default data and object.
TransactionFields oneWay() {
    TransactionFields t;
    t.kind = 2;
    t.callId = 0;
    t.flags = 0x10000001;
    return t;
}

// A reply without data or objects, whose true body is 16 bytes. A larger `bodySize` appends that
// many zero bytes, so 20 gives four stray ones; a smaller one changes only the header. The
// comparison keeps the unsigned subtraction from wrapping.
Bytes reply(uint32_t callId, int32_t status, uint32_t bodySize = 16) {
    return Bytes().u32(bodySize).u16(3).u16(0).u32(callId).i32(status).u32(0).u32(0).zeros(
            bodySize > 16 ? bodySize - 16 : 0);
}

// The true body is 8 bytes. A larger `bodySize` is filled up with zeros, so the frame is complete
// but too long.
Bytes release(uint32_t handle, uint32_t count, uint32_t bodySize = 8) {
    Bytes b;
    b.u32(bodySize).u16(4).u16(0).u32(handle).u32(count);
    return b.zeros(bodySize > 8 ? bodySize - 8 : 0);
}

// The size field, the text and the padding are given separately so that they can contradict each
// other. A consistent frame for "bye" takes 3, the text and one zero, which makes a body of 8 + 3
// + 1 = 12.
Bytes error(uint32_t textSize, const std::string& text, std::vector<uint8_t> pad,
            std::optional<uint32_t> bodySize = {}) {
    Bytes b;
    b.u32(bodySize.value_or(static_cast<uint32_t>(8 + text.size() + pad.size())));
    b.u16(5).u16(0).i32(2).u32(textSize).text(text).append(pad);
    return b;
}

// The result is a plain vector, so this joins exactly two parts, usually a handshake and one
// frame. Longer streams are put together with append() or insert().
std::vector<uint8_t> operator+(const Bytes& a, const Bytes& b) {
    std::vector<uint8_t> out = a.get();
    out.insert(out.end(), b.get().begin(), b.get().end());
    return out;
}

TEST(FrameReader, DecodesEveryKindWhateverTheChunking) {
    TransactionFields twoWay;
    twoWay.parentCallId = 4;
    // Nineteen bytes force one byte of padding, so a reader that mixed up data and padding would
    // give a wrong size or misplace the object entries.
    twoWay.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    // With 8 bytes per binder these cover 0 to 8 and 8 to 16: they touch without overlapping and
    // end within the 19 data bytes.
    twoWay.objects = {ObjectFields{0, 1, 1, 0, 0x40}, ObjectFields{8, 2, 0, 0, 0x41}};
    std::vector<uint8_t> stream = hello(1, 2, 7, 1) + twoWay.build();
    const Bytes tail = Bytes().append(oneWay().build())
                               .append(reply(9, -32))
                               .append(release(0x40, 2))
                               .append(error(3, "bye", {0}));
    stream.insert(stream.end(), tail.get().begin(), tail.get().end());

    // Chunks of 1 stop at every byte boundary, 3 and 7 cut fields at shifting places, and the last
    // size offers the whole stream, so that several records can complete in one commit.
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameReader reader(kObjectSize);
        std::vector<std::string> seen;
        const FrameReader::Result result =
                feed(reader, stream, chunk,
                     [&](FrameReader::Result r, const Hello& h, const DecodedFrame& f) {
                         // The handshake comes back as a result of its own, before any frame, and
                         // fills only the Hello; the frame must not be looked at here.
                         if (r == FrameReader::Result::kHello) {
                             EXPECT_EQ(h.minVersion, 1);
                             EXPECT_EQ(h.maxVersion, 2);
                             EXPECT_EQ(h.rootHandle, 7u);
                             EXPECT_EQ(h.rootStability, WireStability::kVintf);
                             seen.push_back("hello");
                             return;
                         }
                         switch (f.kind) {
                             case FrameKind::kTransaction: {
                                 EXPECT_EQ(f.transaction.handle, 5u);
                                 EXPECT_EQ(f.transaction.callId, 9u);
                                 EXPECT_EQ(f.transaction.parentCallId, 4u);
                                 EXPECT_EQ(f.transaction.flags, 0x10000000u);
                                 // A failed ASSERT leaves only this lambda. The kind is then
                                 // missing from `seen`, so the order check after the feed fails as
                                 // well.
                                 ASSERT_EQ(f.payload.dataSize, 19u);
                                 EXPECT_EQ(f.payload.data[18], 19);
                                 ASSERT_EQ(f.payload.objectCount, 2u);
                                 const ObjectEntry second = f.payload.objectAt(1);
                                 EXPECT_EQ(second.offset, 8u);
                                 EXPECT_EQ(second.origin, ObjectOrigin::kReceiver);
                                 EXPECT_EQ(second.handle, 0x41u);
                                 EXPECT_EQ(f.payload.objectAt(0).stability, WireStability::kVintf);
                                 seen.push_back("transaction");
                                 break;
                             }
                             case FrameKind::kOneWay:
                                 EXPECT_EQ(f.transaction.callId, kNoCall);
                                 EXPECT_EQ(f.payload.dataSize, 16u);
                                 seen.push_back("oneway");
                                 break;
                             case FrameKind::kReply:
                                 EXPECT_EQ(f.reply.callId, 9u);
                                 EXPECT_EQ(f.reply.status, -32);
                                 EXPECT_EQ(f.payload.dataSize, 0u);
                                 seen.push_back("reply");
                                 break;
                             case FrameKind::kRelease:
                                 EXPECT_EQ(f.release.handle, 0x40u);
                                 EXPECT_EQ(f.release.count, 2u);
                                 seen.push_back("release");
                                 break;
                             case FrameKind::kError:
                                 EXPECT_EQ(f.errorReason, 2);
                                 // The text is read by its size, which leaves out the padding byte
                                 // that follows it in the frame.
                                 EXPECT_EQ(std::string(f.errorText, f.errorTextSize), "bye");
                                 seen.push_back("error");
                                 break;
                         }
                     });
        // At a clean end the reader simply waits for more. With nothing left buffered, every
        // record was used up in full, including its padding.
        EXPECT_EQ(result, FrameReader::Result::kNeedMore);
        EXPECT_EQ(seen, (std::vector<std::string>{"hello", "transaction", "oneway", "reply",
                                                  "release", "error"}));
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReader, ReadsWhatTheEncoderWrites) {
    // Nine bytes, so the encoder has to add three bytes of padding and the reader has to skip them
    // to find the object entry.
    const uint8_t data[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<ObjectEntry> objects = {{0, ObjectOrigin::kSender, WireStability::kVintf, 3}};
    uint8_t helloBytes[kHelloSize];
    // A default Hello must pass the reader's own checks, since the frame behind it is decoded only
    // after the handshake.
    encodeHello(helloBytes, Hello{});
    std::vector<uint8_t> stream(helloBytes, helloBytes + kHelloSize);
    // The flags are 0 here, which the reader accepts for a two-way call: no flag is required, only
    // unknown ones and the one-way flag are refused.
    const std::vector<uint8_t> tx =
            OutgoingPayloadFrame::transaction(FrameKind::kTransaction, {2, 1, 0, 77, 0}, data,
                                              sizeof data, objects)
                    .toBytes();
    stream.insert(stream.end(), tx.begin(), tx.end());

    FrameReader reader(kObjectSize);
    int frames = 0;
    feed(reader, stream, stream.size(),
         [&](FrameReader::Result r, const Hello&, const DecodedFrame& f) {
             if (r != FrameReader::Result::kFrame) return;
             ++frames;
             EXPECT_EQ(f.transaction.code, 77u);
             ASSERT_EQ(f.payload.dataSize, sizeof data);
             EXPECT_EQ(std::memcmp(f.payload.data, data, sizeof data), 0);
             EXPECT_EQ(f.payload.objectAt(0).handle, 3u);
         });
    // The checks above run only if the sink gets a frame, so the count keeps the test from passing
    // on a stream that delivered none.
    EXPECT_EQ(frames, 1);
}

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> stream;
    const char* reason;  // a part of FrameReader::error()
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    // Each helper starts from a valid frame, lets the case change it and only then builds it.
    // Sizes that the case leaves unset follow the change, so the intended fault is not hidden
    // behind a size mismatch.
    auto tx = [](auto&& change) {
        TransactionFields t;
        change(t);
        return hello() + t.build();
    };
    auto ow = [](auto&& change) {
        TransactionFields t = oneWay();
        change(t);
        return hello() + t.build();
    };
    auto obj = [](auto&& change) {
        TransactionFields t;
        change(t.objects[0]);
        return hello() + t.build();
    };
    // The stream has the full 16 bytes of a handshake, so it is the magic that gets refused and
    // not a short record.
    cases.push_back({"bad magic", Bytes().text("BNDX").u16(1).u16(1).u32(0).u32(0), "handshake"});
    cases.push_back({"root stability unknown", hello(1, 1, 3, 2).get(), "unknown stability 2"});
    // The stability describes the root binder, so with root handle 0 it has to be 0 too.
    cases.push_back({"stability without root", hello(1, 1, 0, 1).get(), "to no root"});
    cases.push_back({"hello reserved", hello(1, 1, 3, 0, 1).get(), "reserved field"});
    // The minimum is above the maximum here; the next case has a minimum of 0. Both are refused as
    // empty, which leaves 0 free to mean no common version in negotiateVersion().
    cases.push_back({"version range empty", hello(2, 1).get(), "empty version range"});
    cases.push_back({"version zero", hello(0, 1).get(), "empty version range"});
    cases.push_back({"body over limit", tx([](auto& t) { t.bodySize = kMaxFrameBody + 1; }),
                     "over the limit"});
    cases.push_back({"kind zero", tx([](auto& t) { t.kind = 0; }), "unknown frame kind 0"});
    cases.push_back({"kind six", tx([](auto& t) { t.kind = 6; }), "unknown frame kind 6"});
    cases.push_back({"header reserved", tx([](auto& t) { t.headerReserved = 1; }),
                     "reserved header field"});
    // All 20 announced bytes are present, so the reader can't just wait for more: it has to
    // compare the size with the 28 fixed bytes before reading those fields.
    cases.push_back({"body shorter than fixed part",
                     hello() + Bytes().u32(20).u16(1).u16(0).u32(5).u32(9).u32(0).u32(1).u32(0),
                     "shorter than its 28 fixed bytes"});
    cases.push_back({"handle zero", tx([](auto& t) { t.handle = 0; }), "handle 0"});
    // The default flag 0x10000000 stays set, and the reason names only the bit that is not known.
    cases.push_back({"unknown flag", tx([](auto& t) { t.flags |= 0x4; }), "unknown flags 0x4"});
    cases.push_back(
            {"two-way without call id", tx([](auto& t) { t.callId = 0; }), "without a call id"});
    cases.push_back({"two-way with one-way flag", tx([](auto& t) { t.flags |= 1; }),
                     "carries the one-way flag"});
    // One-way frames may have neither a call id nor a parent call id. Either one leads to the same
    // refusal, so this case and the next expect the same text.
    cases.push_back({"one-way with call id", ow([](auto& t) { t.callId = 3; }),
                     "one-way transaction carries a call id"});
    cases.push_back({"one-way with parent call", ow([](auto& t) { t.parentCallId = 3; }),
                     "one-way transaction carries a call id"});
    cases.push_back(
            {"one-way without flag", ow([](auto& t) { t.flags = 0; }), "lacks the one-way flag"});
    // The size also disagrees with the body here, so the expected reason shows that the limit is
    // checked before the sizes are added up and compared.
    cases.push_back({"data size over limit", tx([](auto& t) { t.dataSize = kMaxPayloadData + 1; }),
                     "payload data of"});
    cases.push_back({"object count over limit",
                     tx([](auto& t) { t.objectCount = kMaxPayloadObjects + 1; }),
                     "objects is over the limit"});
    // Data of 20 bytes would need a body of 28 + 20 + 12 = 60, but the header says 56. In the next
    // case two objects would need 68.
    cases.push_back(
            {"data size larger than body", tx([](auto& t) { t.dataSize = 20; }), "its fields say"});
    cases.push_back({"object count larger than body", tx([](auto& t) { t.objectCount = 2; }),
                     "its fields say"});
    // Fifteen data bytes and one of padding keep the body at 56, and the object at 0 to 8 still
    // fits, so the value of the padding byte is the only fault.
    cases.push_back({"padding not zero", tx([](auto& t) {
                         t.data.resize(15);
                         t.padding = std::vector<uint8_t>{1};
                     }),
                     "padding is not zero"});
    cases.push_back({"object unaligned", obj([](auto& o) { o.offset = 2; }), "not aligned"});
    // The start lies within the data but the end does not: 12 + 8 = 20, past 16.
    cases.push_back({"object past the data", obj([](auto& o) { o.offset = 12; }),
                     "runs past the 16 data bytes"});
    // The offset is aligned, and adding 8 to it in 32 bits wraps round to 0. The bounds check must
    // hold without relying on that sum.
    cases.push_back(
            {"object far past the data", obj([](auto& o) { o.offset = 0xfffffff8; }), "runs past"});
    // The first object ends at 8, so a second one at 4 overlaps it. The next case has no overlap,
    // only the wrong order; one comparison with the end of the previous object catches both.
    cases.push_back({"objects overlap", tx([](auto& t) {
                         t.objects = {ObjectFields{0}, ObjectFields{4}};
                     }),
                     "overlaps or precedes"});
    cases.push_back({"objects out of order", tx([](auto& t) {
                         t.objects = {ObjectFields{8}, ObjectFields{0}};
                     }),
                     "overlaps or precedes"});
    cases.push_back(
            {"object origin unknown", obj([](auto& o) { o.origin = 3; }), "unknown origin 3"});
    cases.push_back({"object stability unknown", obj([](auto& o) { o.stability = 2; }),
                     "unknown stability 2"});
    cases.push_back(
            {"object reserved", obj([](auto& o) { o.reserved = 1; }), "reserved field set"});
    cases.push_back(
            {"object handle zero", obj([](auto& o) { o.handle = 0; }), "object 0 has handle 0"});
    // The header announces 12 although 16 bytes follow. The reader refuses by the announced size,
    // since 12 can't hold the fixed fields.
    cases.push_back(
            {"reply shorter than fixed part", hello() + reply(9, 0, 12), "reply body of 12 bytes"});
    cases.push_back({"reply without call id", hello() + reply(0, 0), "reply without a call id"});
    // Data size and object count are both 0, so the fields account for 16 bytes and the last 4 of
    // the announced 20 belong to nothing.
    cases.push_back({"reply with stray bytes", hello() + reply(9, 0, 20), "its fields say"});
    cases.push_back({"release too long", hello() + release(1, 1, 12), "release body of 12"});
    cases.push_back({"release handle zero", hello() + release(0, 1), "release of handle 0"});
    cases.push_back({"release of nothing", hello() + release(1, 0), "release of no references"});
    cases.push_back({"error shorter than fixed part", hello() + Bytes().u32(4).u16(5).u16(0).u32(1),
                     "error body of 4"});
    // The limit is 256, and 260 is again a multiple of 4, so the frame needs no padding and its
    // sizes agree; only the limit is broken.
    cases.push_back({"error text over limit",
                     hello() + error(kMaxErrorText + 4, std::string(kMaxErrorText + 4, 'x'), {}),
                     "error text of 260 bytes"});
    // A text size of 5 is padded to 8, but only 4 bytes of text and padding are in the body.
    cases.push_back(
            {"error text size mismatch", hello() + error(5, "bye", {0}), "its field says 8"});
    // The lengths match the valid "bye" frame, so only the value of the padding byte is wrong.
    cases.push_back(
            {"error padding not zero", hello() + error(3, "bye", {7}), "error text padding"});
    return cases;
}

TEST(FrameReader, RefusesEveryMalformedField) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        // Each case needs its own reader, because one that has refused a stream keeps refusing.
        FrameReader reader(kObjectSize);
        int frames = 0;
        const FrameReader::Result result =
                feed(reader, c.stream, c.stream.size(),
                     [&](FrameReader::Result r, const Hello&, const DecodedFrame&) {
                         if (r == FrameReader::Result::kFrame) ++frames;
                     });
        EXPECT_EQ(result, FrameReader::Result::kMalformed);
        // The handshake may still be handed out before the fault is found, but a faulty frame must
        // never reach the sink.
        EXPECT_EQ(frames, 0);
        // Matching the reason ties the refusal to the intended rule; without it, a case refused
        // for some other mistake in its bytes would still pass.
        EXPECT_NE(reader.error().find(c.reason), std::string::npos) << reader.error();
        // A broken stream stays broken.
        Hello h;
        DecodedFrame f;
        EXPECT_EQ(reader.next(&h, &f), FrameReader::Result::kMalformed);
    }
}

TEST(FrameReader, EveryValidBaseOfTheMalformedCasesPasses) {
    // The cases above differ from these in one field only.
    const std::vector<std::vector<uint8_t>> valid = {
            hello() + TransactionFields{}.build(), hello() + oneWay().build(),
            hello() + reply(9, 0), hello() + release(1, 1), hello() + error(3, "bye", {0})};
    for (size_t i = 0; i < valid.size(); ++i) {
        SCOPED_TRACE(i);
        FrameReader reader(kObjectSize);
        int frames = 0;
        // If a helper built broken frames, the malformed cases could fail for the wrong cause. One
        // delivered frame and no refusal show that the unchanged forms are good.
        EXPECT_EQ(feed(reader, valid[i], valid[i].size(),
                       [&](FrameReader::Result r, const Hello&, const DecodedFrame&) {
                           if (r == FrameReader::Result::kFrame) ++frames;
                       }),
                  FrameReader::Result::kNeedMore);
        EXPECT_EQ(frames, 1);
    }
}

TEST(FrameReader, RefusesAnOversizedFrameFromItsHeaderAlone) {
    FrameReader reader(kObjectSize);
    const size_t idle = reader.capacity();
    // Just the 8 header bytes of the frame are there. The announced body never arrives, so a
    // reader that waited for it would answer kNeedMore.
    const std::vector<uint8_t> stream = hello() + Bytes().u32(0xffffffff).u16(1).u16(0);
    EXPECT_EQ(feed(reader, stream, stream.size()), FrameReader::Result::kMalformed);
    // The capacity must not move: a size claimed by the peer is checked before any memory is
    // reserved for it.
    EXPECT_EQ(reader.capacity(), idle);
}

TEST(FrameReader, HoldsAtMostOneLargestFrameAndShrinksAfterIt) {
    TransactionFields big;
    // Data and objects are both at their limits, which makes the largest frame that the field
    // limits allow.
    big.data.assign(kMaxPayloadData, 0x5a);
    big.objects.assign(kMaxPayloadObjects, ObjectFields{});
    // Objects packed 8 bytes apart are aligned and each starts where the previous one ends, so the
    // full count fits without overlap.
    for (uint32_t i = 0; i < kMaxPayloadObjects; ++i)
        big.objects[i].offset = i * kObjectSize;
    std::vector<uint8_t> stream = hello() + big.build();
    // Shows that the body limit is exactly what the data and object limits add up to; otherwise
    // the capacity check below would not be measured against the largest frame.
    ASSERT_EQ(stream.size(), kHelloSize + kFrameHeaderSize + kMaxFrameBody);
    const Bytes small = Bytes().append(release(1, 1));
    stream.insert(stream.end(), small.get().begin(), small.get().end());

    FrameReader reader(kObjectSize);
    const size_t idle = reader.capacity();
    size_t largest = 0;
    int frames = 0;
    // Peer data arrives in socket-sized pieces; the reader is never asked to
    // hold more than the frame being assembled.
    size_t offset = 0;
    // The loop is written out instead of using feed() because the capacity has to be sampled in
    // every turn, right after writableSpace() has had its chance to grow the buffer.
    while (offset < stream.size()) {
        size_t room = 0;
        uint8_t* space = reader.writableSpace(&room);
        largest = std::max(largest, reader.capacity());
        const size_t n = std::min({room, size_t{65536}, stream.size() - offset});
        std::memcpy(space, stream.data() + offset, n);
        reader.commit(n);
        offset += n;
        Hello h;
        DecodedFrame f;
        FrameReader::Result r;
        // Draining before the next writableSpace() call matters for the measurement: records left
        // in the buffer would add to what the reader has to hold.
        while ((r = reader.next(&h, &f)) != FrameReader::Result::kNeedMore) {
            ASSERT_NE(r, FrameReader::Result::kMalformed) << reader.error();
            if (r == FrameReader::Result::kFrame) ++frames;
        }
    }
    EXPECT_EQ(frames, 2);
    // The allowance above one full frame is the idle capacity and no more, so growth by doubling
    // past the frame size would fail here.
    EXPECT_LE(largest, kFrameHeaderSize + kMaxFrameBody + idle);
    size_t room = 0;
    // All records are consumed by now, so this further call gives the reader the occasion to
    // return the large buffer before the capacity is compared.
    reader.writableSpace(&room);
    EXPECT_EQ(reader.capacity(), idle);
}

TEST(FrameReader, KeepsTheRoomOfAMediumFrameForTheNextOnes) {
    // Frames of a few KiB one after another, as calls with 4 KiB lists bring
    // them: the room grown for the first stays for the rest, instead of
    // being given back and made again for each.
    TransactionFields medium;
    // With one default object the frame takes 8 + 28 + 4096 + 12 = 4144 bytes, more than the idle
    // buffer holds, as the check for growth below confirms.
    medium.data.assign(4096, 0x5a);
    FrameReader reader(kObjectSize);
    const size_t idle = reader.capacity();
    ASSERT_EQ(feed(reader, hello() + medium.build(), 65536), FrameReader::Result::kNeedMore);
    size_t room = 0;
    // Asked for again after the frame was consumed, so that `grown` is what the reader keeps once
    // it could have shrunk, not just its size while the frame was inside.
    reader.writableSpace(&room);
    const size_t grown = reader.capacity();
    EXPECT_GT(grown, idle);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // No handshake this time: it opens a stream once, and this reader has already taken it.
        ASSERT_EQ(feed(reader, medium.build(), 65536), FrameReader::Result::kNeedMore);
        reader.writableSpace(&room);
        // Equality rules out both directions: the room is neither given back between frames nor
        // enlarged a little by each one.
        EXPECT_EQ(reader.capacity(), grown);
    }
}

TEST(FrameReaderDeathTest, CatchesItsCallersMistakes) {
    // Six is positive but not a multiple of 4, so it breaks the alignment that object offsets and
    // sizes keep.
    EXPECT_DEATH(FrameReader(6),
                 "FrameReader: a binder's size in the data must be a positive multiple of 4");
    FrameReader reader(kObjectSize);
    size_t room = 0;
    reader.writableSpace(&room);
    // The limit is the room reported by the latest writableSpace() call; one byte more would count
    // memory that the caller was never given.
    EXPECT_DEATH(reader.commit(room + 1), "FrameReader: committed more than the writable space");
    // A default payload has no objects, so even index 0 is out of range.
    Payload empty;
    EXPECT_DEATH(empty.objectAt(0), "Payload: object index out of range");
}

TEST(FrameReader, NegotiatesTheHighestCommonVersion) {
    // The result is the smaller maximum if it reaches the larger minimum, else 0. For 1 to 3 and 2
    // to 5 that is min(3, 5) = 3, which is at least max(1, 2) = 2. The swapped case must give the
    // same, because both ends have to settle on one version independently.
    struct Case {
        Hello ours, theirs;
        uint16_t expected;
    } cases[] = {
            {{1, 1, 0}, {1, 1, 0}, 1}, {{1, 3, 0}, {2, 5, 0}, 3}, {{2, 5, 0}, {1, 3, 0}, 3},
            {{1, 1, 0}, {2, 2, 0}, 0}, {{3, 4, 0}, {1, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.theirs.minVersion << ".." << c.theirs.maxVersion);
        EXPECT_EQ(negotiateVersion(c.ours, c.theirs), c.expected);
    }
}

}  // namespace
}  // namespace binder_host::socket
