// The process's account of what peers hold: buffers charge it and give
// their storage back to the system, and a sweep sheds the largest holders.
#include "transport/socket/PeerLedger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "transport/socket/FrameReader.h"
#include "transport/socket/PeerBounds.h"
#include "transport/socket/PeerBuffer.h"
#include "transport/socket/WireFormat.h"

namespace binder_host::socket {
namespace {

using testing::Bytes;

// Follows buffer bytes from a PeerBuffer through its account into the ledger, and back to zero on
// release. Tests build a ledger with a chosen budget, open accounts on it and let buffers or a
// FrameReader charge them, comparing what the account and the ledger say is held. The ledger test
// adds holders that enter, grow past the budget, are shed by a sweep and leave. A ledger is
// declared before its accounts and an account before its buffers, so that destruction runs in the
// opposite order.
PeerBounds withBudget(size_t budget) {
    PeerBounds bounds;
    bounds.bufferBudget = budget;
    return bounds;
}

TEST(PeerBuffer, LargeStorageIsMappedAndEveryByteIsGivenBack) {
    PeerLedger ledger(withBudget(kProcessBufferBudget));
    PeerLedger::Account account(ledger);
    struct Case {
        size_t size;
        bool mapped;
    };
    // The middle two sizes straddle the threshold: one byte below it is not mapped, the threshold
    // itself is. The last is the largest whole frame, header included.
    const Case cases[] = {
            {1, false},
            {kMappedBufferThreshold - 1, false},
            {kMappedBufferThreshold, true},
            {kFrameHeaderSize + kMaxFrameBody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        {
            // The inner scope destroys the buffer before the zero checks, so its destructor alone
            // has to give the charge back.
            PeerBuffer buffer(&account);
            buffer.reallocate(c.size);
            EXPECT_EQ(buffer.size(), c.size);
            EXPECT_EQ(buffer.mapped(), c.mapped);
            // The charge may be larger than the size asked for, but with a single account the
            // ledger's total must equal it exactly.
            EXPECT_GE(account.held(), c.size);
            EXPECT_EQ(ledger.heldBytes(), account.held());
            std::memset(buffer.data(), 0x5a, buffer.size());
        }
        EXPECT_EQ(account.held(), 0u);
        EXPECT_EQ(ledger.heldBytes(), 0u);
    }
}

TEST(PeerBuffer, ReallocatingKeepsTheBytesAskedFor) {
    PeerLedger ledger(withBudget(kProcessBufferBudget));
    PeerLedger::Account account(ledger);
    PeerBuffer buffer(&account);
    buffer.reallocate(16);
    for (size_t i = 0; i < 16; ++i)
        buffer.data()[i] = static_cast<uint8_t>(i);
    // Keeps 8 bytes starting at offset 4 and puts them at the front: old bytes 4 to 11 become new
    // bytes 0 to 7, so byte i reads i + 4. The new size also calls for mapped storage.
    buffer.reallocate(kMappedBufferThreshold * 2, 4, 8);
    ASSERT_TRUE(buffer.mapped());
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(buffer.data()[i], i + 4);
    PeerBuffer moved = std::move(buffer);
    // The charge travels with the storage: the source is left empty, and releasing the destination
    // alone brings the account to zero.
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(moved.data()[0], 4);
    moved.release();
    EXPECT_EQ(account.held(), 0u);
}

TEST(PeerBuffer, KeepingBytesOutsideTheBufferIsFatal) {
    PeerBuffer buffer;
    buffer.reallocate(8);
    // The range ends at 4 + 8 = 12, past the 8 bytes held. It would fit in the new 16, so the
    // check has to be against the old size.
    EXPECT_DEATH(buffer.reallocate(16, 4, 8), "the bytes to keep are not within the buffer");
}

// A frame of the largest size through a reader: its buffer grows for the
// frame (mapped, charged), and shrinks back to the idle size once the frame
// is handed out; released, the reader holds nothing.
TEST(PeerBuffer, AReaderGivesALargeFrameBackOnceItIsRead) {
    PeerLedger ledger(withBudget(kProcessBufferBudget));
    PeerLedger::Account account(ledger);
    FrameReader reader(4, &account);
    // The reader already charges a buffer when it is built; this is the baseline its shrinking is
    // measured against.
    const size_t idle = account.held();
    EXPECT_GT(idle, 0u);
    const uint32_t dataSize = kMaxPayloadData;
    std::vector<uint8_t> stream = Bytes().text("BNDH").u16(1).u16(1).u32(0).u32(0).get();
    // The first word counts the body only: the seven fixed words after the header plus the data,
    // not the 8 header bytes themselves.
    const std::vector<uint8_t> frame = Bytes().u32(kTransactionFixedSize + dataSize)
                                               .u16(2)
                                               .u16(0)
                                               .u32(1)
                                               .u32(0)
                                               .u32(0)
                                               .u32(1)
                                               .u32(kFlagOneWay)
                                               .u32(dataSize)
                                               .u32(0)
                                               .zeros(dataSize)
                                               .get();
    stream.insert(stream.end(), frame.begin(), frame.end());
    size_t offset = 0;
    size_t largest = 0;
    int frames = 0;
    while (offset < stream.size()) {
        size_t room = 0;
        // The reader decides how much it takes at a time, so the stream arrives in pieces of its
        // choosing, and commit tells it how many bytes were really written.
        uint8_t* space = reader.writableSpace(&room);
        const size_t n = std::min(room, stream.size() - offset);
        std::memcpy(space, stream.data() + offset, n);
        reader.commit(n);
        offset += n;
        // Sampled before next() runs, because handing the frame out lets the buffer shrink and the
        // peak would be missed.
        largest = std::max(largest, account.held());
        Hello hello;
        DecodedFrame decoded;
        // Drained until more input is needed, as one commit can complete more than one record. The
        // handshake comes out of the same call but is not counted as a frame.
        for (FrameReader::Result r = reader.next(&hello, &decoded);
             r != FrameReader::Result::kNeedMore; r = reader.next(&hello, &decoded)) {
            ASSERT_NE(r, FrameReader::Result::kMalformed) << reader.error();
            if (r == FrameReader::Result::kFrame) ++frames;
        }
        // What is left once every whole record is out is the frame's start.
        if (offset < stream.size()) {
            EXPECT_EQ(reader.incompleteRecordBytes(), reader.buffered());
        }
    }
    EXPECT_EQ(frames, 1);
    EXPECT_GE(largest, frame.size());
    EXPECT_EQ(reader.incompleteRecordBytes(), 0u);
    size_t room = 0;
    // Asks for space once more, as the next read would, so that the idle figure is that of a
    // reader ready for further input.
    reader.writableSpace(&room);
    EXPECT_EQ(account.held(), idle);
    reader.release();
    EXPECT_EQ(account.held(), 0u);
    EXPECT_EQ(ledger.heldBytes(), 0u);
}

// Plays a connection for the ledger. An empty shedWhy means it has not been shed, which the tests
// rely on.
class RecordingHolder : public PeerLedger::Holder {
  public:
    explicit RecordingHolder(PeerLedger& ledger) : account(ledger) {}
    void shed(const std::string& why) noexcept override {
        shedWhy = why;
        // As a connection does when it is torn down.
        buffer.release();
    }
    // Must stay above the buffer, which takes its address when built and is destroyed first, while
    // the account can still take the charge back.
    PeerLedger::Account account;
    PeerBuffer buffer{&account};
    std::string shedWhy;
};

TEST(PeerLedger, ReachingTheBudgetShedsTheLargestHoldersOnly) {
    constexpr size_t kBudget = 1024 * 1024;
    PeerLedger ledger(withBudget(kBudget));
    int asked = 0;
    // The hook only counts sweep requests and runs nothing, so shedding waits for the test's own
    // call to sweep(). The counter comes in through the void pointer because the lambda captures
    // nothing.
    ledger.setChoreHook(
            [](void* count, PeerLedger::Chore chore) {
                if (chore == PeerLedger::Chore::kSweep) ++*static_cast<int*>(count);
                return true;
            },
            &asked);
    // Sizes in the order they are charged; the last one passes the budget.
    const size_t sizes[] = {200 * 1024, 300 * 1024, 100 * 1024, 250 * 1024, 350 * 1024};
    std::vector<std::shared_ptr<RecordingHolder>> holders;
    for (size_t size : sizes) {
        auto holder = std::make_shared<RecordingHolder>(ledger);
        ledger.enter(holder->account, holder);
        // The sizes add up to 200, 500, 600, 850 and then 1200 KiB against a budget of 1024, so
        // only the fifth charge crosses it.
        holder->buffer.reallocate(size);
        holders.push_back(holder);
    }
    EXPECT_EQ(ledger.connections(), 5u);
    EXPECT_GT(ledger.heldBytes(), kBudget);
    EXPECT_EQ(asked, 1) << "a sweep is asked for once, when the budget is passed";
    ledger.sweep();
    // 1200 KiB held; shedding the 350 and then the 300 KiB holders brings
    // it under three quarters of the budget.
    for (size_t i = 0; i < holders.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        // Without the 350 KiB holder 850 KiB remain, still above the 768 KiB mark; without the 300
        // KiB one 550 remain, so the 250 KiB holder is spared.
        const bool largest = sizes[i] >= 300 * 1024;
        EXPECT_EQ(!holders[i]->shedWhy.empty(), largest) << holders[i]->shedWhy;
    }
    EXPECT_NE(holders[4]->shedWhy.find("budget of 1048576"), std::string::npos)
            << holders[4]->shedWhy;
    EXPECT_LE(ledger.heldBytes(), kBudget / 4 * 3);
    // Under the budget, a sweep sheds nobody.
    holders[0]->shedWhy.clear();
    ledger.sweep();
    EXPECT_TRUE(holders[0]->shedWhy.empty());
    // Shed holders leave here too, since their shed() gives back bytes but does not take them off
    // the ledger.
    for (auto& holder : holders)
        ledger.leave(holder->account);
    EXPECT_EQ(ledger.connections(), 0u);
}

TEST(PeerBounds, TheConnectionBoundLeavesDescriptorsForTheProgram) {
    struct Case {
        size_t softLimit;
        size_t bound;
    };
    // The first two bounds are three quarters of the soft limit, 64 giving 48 and 1024 giving 768.
    // At 20000 the fixed maximum applies instead.
    const Case cases[] = {{64, 48}, {1024, 768}, {20000, kMaxConnections}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.softLimit);
        EXPECT_EQ(connectionBoundFor(c.softLimit), c.bound);
    }
}

}  // namespace
}  // namespace binder_host::socket
