/*
 * Compares the bytes CommandWriter queues with byte strings built by hand from the binder command
 * codes. A table covers the short commands, one writer per case, so nothing carries over between
 * them. A separate test queues a transaction followed by another command, to show where the second
 * one starts. The last test takes bytes off the front, as happens after a write that was consumed
 * in part, and empties the writer.
 */
#include "transport/kernel/CommandWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../Bytes.h"

namespace binder_host::kernel {
namespace {

using testing::Bytes;

std::vector<uint8_t> written(const CommandWriter& writer) {
    return std::vector<uint8_t>(writer.data(), writer.data() + writer.size());
}

// Appends the low half first, so 0x1122334455667788 goes in as 0x55667788 and then 0x11223344,
// which is how a little-endian machine lays out a 64-bit value.
Bytes u64(Bytes bytes, uint64_t v) {
    return bytes.u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
}

// Each command's bytes exactly as the driver reads them: the code, then the
// payload its size field announces.
TEST(CommandWriter, WritesEachCommandAsCodeAndPayload) {
    struct Case {
        const char* name;
        void (*write)(CommandWriter&);
        Bytes expected;
    };
    const Case cases[] = {
            {"enter looper", [](CommandWriter& w) { w.enterLooper(); },
             Bytes().u32(BC_ENTER_LOOPER)},
            {"register looper", [](CommandWriter& w) { w.registerLooper(); },
             Bytes().u32(BC_REGISTER_LOOPER)},
            {"free buffer", [](CommandWriter& w) { w.freeBuffer(0x1122334455667788); },
             u64(Bytes().u32(BC_FREE_BUFFER), 0x1122334455667788)},
            {"acquire", [](CommandWriter& w) { w.acquire(3); }, Bytes().u32(BC_ACQUIRE).u32(3)},
            {"decrefs", [](CommandWriter& w) { w.decrefs(4); }, Bytes().u32(BC_DECREFS).u32(4)},
            {"acquire done", [](CommandWriter& w) { w.acquireDone(0x10, 0x20); },
             u64(u64(Bytes().u32(BC_ACQUIRE_DONE), 0x10), 0x20)},
            {"death notification", [](CommandWriter& w) { w.requestDeathNotification(5, 0x99); },
             u64(Bytes().u32(BC_REQUEST_DEATH_NOTIFICATION).u32(5), 0x99)},
            {"dead binder done", [](CommandWriter& w) { w.deadBinderDone(0x99); },
             u64(Bytes().u32(BC_DEAD_BINDER_DONE), 0x99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWriter writer;
        c.write(writer);
        EXPECT_EQ(written(writer), c.expected.get());
    }
}

TEST(CommandWriter, TransactionCarriesTheWholeDescriptor) {
    binder_transaction_data transaction{};
    transaction.target.handle = 0;
    transaction.code = 42;
    transaction.flags = TF_ONE_WAY;
    transaction.data_size = 16;
    CommandWriter writer;
    writer.transaction(transaction);
    writer.freeBuffer(0x40);
    // A 4-byte code and the descriptor, then a 4-byte code and an 8-byte buffer address, with no
    // padding between the commands.
    ASSERT_EQ(writer.size(), 4 + sizeof transaction + 4 + 8);
    uint32_t code = 0;
    // Copied out rather than read through a cast pointer, since a packed command stream promises
    // no alignment.
    std::memcpy(&code, writer.data(), 4);
    EXPECT_EQ(code, static_cast<uint32_t>(BC_TRANSACTION));
    EXPECT_EQ(std::memcmp(writer.data() + 4, &transaction, sizeof transaction), 0);
    std::memcpy(&code, writer.data() + 4 + sizeof transaction, 4);
    EXPECT_EQ(code, static_cast<uint32_t>(BC_FREE_BUFFER));
}

// After a call the driver failed part-way, what it did not consume is sent
// again next time, and nothing twice.
TEST(CommandWriter, DropsWhatTheDriverConsumed) {
    CommandWriter writer;
    writer.enterLooper();
    writer.acquire(1);
    // Four bytes are exactly the enter looper code, so the whole 8-byte acquire must remain.
    writer.dropConsumed(4);
    EXPECT_EQ(written(writer), Bytes().u32(BC_ACQUIRE).u32(1).get());
    // More than the 8 bytes left: the writer must end up empty, not run past its end.
    writer.dropConsumed(100);
    EXPECT_TRUE(writer.empty());
    writer.exitLooper();
    writer.clear();
    EXPECT_TRUE(writer.empty());
}

}  // namespace
}  // namespace binder_host::kernel
