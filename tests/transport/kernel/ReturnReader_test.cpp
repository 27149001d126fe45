/*
 * Feeds hand-built byte buffers to ReturnReader and checks the outcomes of next(), the fields it
 * fills in and where position() stands. A buffer is a run of returns, each a 32-bit code followed
 * by the payload that belongs to that code. Good input is read up to kEnd, with position() at the
 * buffer's size. Bad input gives kMalformed and a reason, and position() stays at the start of the
 * bad return.
 */
#include "transport/kernel/ReturnReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../Bytes.h"

namespace binder_host::kernel {
namespace {

using testing::Bytes;

// A read buffer as the driver fills it: BR_NOOP, a reply, a death notice.
Bytes validReturns() {
    // The buffer address points at nothing, so the reader has to hand it on without following it.
    binder_transaction_data reply{};
    reply.code = 7;
    reply.data_size = 12;
    reply.data.ptr.buffer = 0x1000;
    Bytes bytes;
    bytes.u32(BR_NOOP).u32(BR_REPLY);
    const auto* raw = reinterpret_cast<const uint8_t*>(&reply);
    bytes.append(std::vector<uint8_t>(raw, raw + sizeof reply));
    // The 64-bit cookie goes in as two words, low half first: 0x5678 and 0x1234 read back as
    // 0x123400005678. It follows a 4-byte code, so it need not be 8-byte aligned in the buffer.
    bytes.u32(BR_DEAD_BINDER).u32(0x5678).u32(0x1234);
    return bytes;
}

TEST(ReturnReader, ReadsEachReturnWithItsPayloadThenEnds) {
    const std::vector<uint8_t> bytes = validReturns().get();
    ReturnReader reader(bytes.data(), bytes.size());
    DriverReturn entry;
    ASSERT_EQ(reader.next(&entry), ReadOutcome::kReturn);
    EXPECT_EQ(entry.code, static_cast<uint32_t>(BR_NOOP));
    ASSERT_EQ(reader.next(&entry), ReadOutcome::kReturn);
    EXPECT_EQ(entry.code, static_cast<uint32_t>(BR_REPLY));
    EXPECT_EQ(entry.transaction.code, 7u);
    EXPECT_EQ(entry.transaction.data_size, 12u);
    EXPECT_EQ(entry.transaction.data.ptr.buffer, 0x1000u);
    ASSERT_EQ(reader.next(&entry), ReadOutcome::kReturn);
    EXPECT_EQ(entry.code, static_cast<uint32_t>(BR_DEAD_BINDER));
    EXPECT_EQ(entry.cookie, 0x123400005678u);
    EXPECT_EQ(reader.next(&entry), ReadOutcome::kEnd);
    EXPECT_EQ(reader.position(), bytes.size());
    EXPECT_EQ(reader.malformedReason(), nullptr);
}

TEST(ReturnReader, EmptyBufferEndsAtOnce) {
    ReturnReader reader(nullptr, 0);
    DriverReturn entry;
    EXPECT_EQ(reader.next(&entry), ReadOutcome::kEnd);
}

// One fault per case, each after a valid BR_NOOP that must still be read.
TEST(ReturnReader, RejectsMalformedReturns) {
    struct Case {
        const char* name;
        Bytes tail;
        const char* reason;
    };
    // The cut-short payloads lack as little as one byte (the reply) or as much as the whole value
    // (BR_ERROR), so the size needed must come from the code and be compared with what is left.
    const Case cases[] = {
            {"code cut short", Bytes().u8(0x0c).u8(0x72), "truncated return code"},
            {"unknown code", Bytes().u32(_IO('r', 99)), "unknown return code"},
            // BR_REPLY's number with a size field the protocol does not have.
            {"known number, wrong size", Bytes().u32(_IOR('r', 3, uint32_t)).u32(0),
             "unknown return code"},
            {"reply payload cut short",
             Bytes().u32(BR_REPLY).zeros(sizeof(binder_transaction_data) - 1),
             "return payload overruns the buffer"},
            {"cookie cut short", Bytes().u32(BR_DEAD_BINDER).u32(1),
             "return payload overruns the buffer"},
            {"error value missing", Bytes().u32(BR_ERROR), "return payload overruns the buffer"},
            {"acquire cut short", Bytes().u32(BR_ACQUIRE).zeros(sizeof(binder_ptr_cookie) - 4),
             "return payload overruns the buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Bytes().u32(BR_NOOP).append(c.tail.get()).get();
        ReturnReader reader(bytes.data(), bytes.size());
        DriverReturn entry;
        ASSERT_EQ(reader.next(&entry), ReadOutcome::kReturn);
        EXPECT_EQ(entry.code, static_cast<uint32_t>(BR_NOOP));
        EXPECT_EQ(reader.next(&entry), ReadOutcome::kMalformed);
        ASSERT_NE(reader.malformedReason(), nullptr);
        EXPECT_STREQ(reader.malformedReason(), c.reason);
        // BR_NOOP has no payload and takes bytes 0 to 3, so the bad return starts at 4.
        EXPECT_EQ(reader.position(), 4u) << "a malformed return must not be skipped";
        // Without a valid code and payload there is no telling where the next return starts, so a
        // repeated call must fail again rather than resume.
        EXPECT_EQ(reader.next(&entry), ReadOutcome::kMalformed) << "framing stays lost";
    }
}

// An unknown code gives null, not a placeholder text, so a caller that prints the name has to
// handle null.
TEST(ReturnReader, NamesKnownCodesOnly) {
    EXPECT_STREQ(returnCodeName(BR_DEAD_REPLY), "BR_DEAD_REPLY");
    EXPECT_STREQ(returnCodeName(BR_TRANSACTION_SEC_CTX), "BR_TRANSACTION_SEC_CTX");
    EXPECT_EQ(returnCodeName(_IO('r', 99)), nullptr);
}

}  // namespace
}  // namespace binder_host::kernel
