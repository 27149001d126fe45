/*
 * Drives a SendQueue over a real socket pair, with the test playing both ends on one thread. A
 * test usually fills the socket first, so that the next write has to queue, then drains the peer's
 * side while flushing, and compares the bytes that arrive with those written. A hook copies every
 * chunk as the queue gives it back, which shows how frames were grouped and whether sensitive
 * bytes were wiped. The ledger account shows what the queue still holds.
 */
#include "transport/socket/SendQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/UniqueFd.h"
#include "transport/socket/PeerBounds.h"
#include "transport/socket/PeerLedger.h"

namespace binder_host::socket {
namespace {

// A socket pair whose sending end takes little before it is full, with a
// queue charged to a ledger of its own. The peer reads only when told to.
class SendQueueTest : public ::testing::Test {
  protected:
    // The small send buffer makes the socket fill after little data, and O_NONBLOCK makes a full
    // socket return to the caller. A blocking send would hang here, because the same thread has to
    // do the peer's reading.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_.reset(fds[0]);
        peer_.reset(fds[1]);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(ours_.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(::fcntl(ours_.get(), F_SETFL, O_NONBLOCK), 0);
        queue_.setRetiredHookForTest(&SendQueueTest::onRetired, this);
    }

    // Fills the socket so that the next frame is queued whole; the filler
    // bytes are returned so that the peer can skip them.
    size_t fillSocket() {
        // These bytes go straight to the socket, past the queue, so they appear in neither
        // queuedBytes() nor the retired chunks. The amount is counted rather than assumed, since
        // the kernel adjusts the buffer size it is asked for.
        std::vector<uint8_t> filler(64 * 1024, 0xee);
        size_t written = 0;
        for (;;) {
            const ssize_t n =
                    ::send(ours_.get(), filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        return written;
    }

    // Reads `size` bytes on the peer's side, flushing the queue meanwhile,
    // within a bounded number of rounds.
    std::vector<uint8_t> drain(size_t size) {
        // Reading and flushing must alternate: each read makes room in the socket, and the next
        // flush moves queued bytes into it. The result is shorter than `size` when the socket
        // fails or nothing arrives for ten seconds, so callers compare sizes.
        std::vector<uint8_t> received;
        std::vector<uint8_t> buffer(64 * 1024);
        for (int round = 0; received.size() < size && round < 100000; ++round) {
            if (queue_.flush(ours_.get()) == SendQueue::Flushed::kSocketFailed) break;
            pollfd readable{peer_.get(), POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0) break;
            const ssize_t n = ::recv(peer_.get(), buffer.data(),
                                     std::min(buffer.size(), size - received.size()), 0);
            if (n <= 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        }
        (void)queue_.flush(ours_.get());
        return received;
    }

    // Takes a copy because the queue may reuse or free the chunk once the hook returns. The cookie
    // is the fixture that SetUp() registered.
    static void onRetired(void* cookie, const uint8_t* bytes, size_t size) {
        static_cast<SendQueueTest*>(cookie)->retired_.emplace_back(bytes, bytes + size);
    }

    // Members are destroyed in reverse order, so the queue goes first, then the account it points
    // to, then the ledger behind that account. Moving the queue above either would leave it with a
    // dangling pointer at teardown.
    PeerLedger ledger_{PeerBounds::forThisProcess()};
    PeerLedger::Account account_{ledger_};
    UniqueFd ours_;
    UniqueFd peer_;
    // A copy of each chunk's bytes as they were when it was given back;
    // declared first, so that the queue's last chunks still find it.
    std::vector<std::vector<uint8_t>> retired_;
    SendQueue queue_{&account_};
};

// Bytes step by 7 and are forced odd: seed 1 gives 3, 9, 17. As no byte is 0, a zero in a retired
// chunk can only come from wiping.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 1;  // never 0
    return bytes;
}

// Also true of an empty vector, so on its own it does not show that a chunk held anything.
bool allZero(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST_F(SendQueueTest, FramesInPiecesArriveWholeAndInOrder) {
    // One small frame of three pieces (joined), then one large one that the
    // socket cannot take at once, then one that must queue behind it.
    const std::vector<uint8_t> a = pattern(8, 1), b = pattern(100, 2), c = pattern(3, 3);
    // 256 KiB is far more than the send buffer takes, so part of this frame is left for the queue.
    const std::vector<uint8_t> large = pattern(256 * 1024, 4), tail = pattern(20, 5);
    iovec small[3] = {{const_cast<uint8_t*>(a.data()), a.size()},
                      {const_cast<uint8_t*>(b.data()), b.size()},
                      {const_cast<uint8_t*>(c.data()), c.size()}};
    // The socket is still empty, so these 8 + 100 + 3 = 111 bytes go out at once and nothing is
    // queued.
    EXPECT_EQ(queue_.write(ours_.get(), small, 3, Sensitivity::kOrdinary),
              SendQueue::Written::kWhole);
    iovec big{const_cast<uint8_t*>(large.data()), large.size()};
    EXPECT_EQ(queue_.write(ours_.get(), &big, 1, Sensitivity::kOrdinary),
              SendQueue::Written::kQueuedFirst);
    EXPECT_FALSE(queue_.empty());
    EXPECT_GT(account_.held(), 0u) << "queued bytes are charged to the peer's account";
    iovec last{const_cast<uint8_t*>(tail.data()), tail.size()};
    EXPECT_EQ(queue_.write(ours_.get(), &last, 1, Sensitivity::kOrdinary),
              SendQueue::Written::kQueuedBehind)
            << "a frame behind queued bytes must not overtake them";

    std::vector<uint8_t> expected;
    for (const auto* part : {&a, &b, &c, &large, &tail})
        expected.insert(expected.end(), part->begin(), part->end());
    EXPECT_EQ(drain(expected.size()), expected);
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(queue_.queuedBytes(), 0u);
    EXPECT_EQ(account_.held(), queue_.keepsSpareChunk() ? kSendChunkBytes : 0u)
            << "only the chunk kept for the next frames stays charged";
    // Clearing gives up the spare chunk as well, which brings the charge down to zero.
    queue_.clear();
    EXPECT_EQ(account_.held(), 0u);
}

// Queued frames share chunks, but a sensitive frame never shares one with
// an ordinary frame (it would be wiped, or they not), and a chunk kept from
// an earlier burst holds only the new frames' bytes when it is sent again.
TEST_F(SendQueueTest, QueuedFramesShareChunksOfTheirOwnSensitivityInOrder) {
    constexpr size_t kFrame = 100;
    // Rounded down, because a frame that does not fit in the rest of a chunk starts a new one
    // instead of being split.
    const size_t perChunk = kSendChunkBytes / kFrame;
    // The second burst starts with the chunk kept from the first, which is where leftover bytes
    // would show.
    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE(burst);
        retired_.clear();
        const size_t filler = fillSocket();
        ASSERT_GT(filler, 0u);
        std::vector<std::vector<uint8_t>> frames;
        std::vector<Sensitivity> kinds;
        for (size_t i = 0; i < perChunk + 10; ++i)
            kinds.push_back(Sensitivity::kOrdinary);
        for (int i = 0; i < 3; ++i)
            kinds.push_back(Sensitivity::kSensitive);
        kinds.push_back(Sensitivity::kOrdinary);
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < kinds.size(); ++i) {
            // The seed moves with the burst, so frame i differs between the two bursts and stale
            // bytes cannot pass for new ones.
            frames.push_back(pattern(kFrame, static_cast<uint8_t>(i + burst)));
            iovec piece{frames.back().data(), kFrame};
            const SendQueue::Written written = queue_.write(ours_.get(), &piece, 1, kinds[i]);
            ASSERT_TRUE(written == SendQueue::Written::kQueuedFirst ||
                        written == SendQueue::Written::kQueuedBehind);
            expected.insert(expected.end(), frames.back().begin(), frames.back().end());
        }
        // The filler was in the socket before any frame, so the peer receives it first and the
        // frames start at offset `filler`.
        const std::vector<uint8_t> received = drain(filler + expected.size());
        ASSERT_EQ(received.size(), filler + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.begin() + filler));
        ASSERT_TRUE(queue_.empty());
        // A full chunk, the ten that did not fit, the sensitive three, the last.
        ASSERT_EQ(retired_.size(), 4u);
        EXPECT_EQ(retired_[0].size(), perChunk * kFrame);
        EXPECT_EQ(retired_[1].size(), 10 * kFrame);
        EXPECT_EQ(retired_[2].size(), 3 * kFrame);
        EXPECT_TRUE(allZero(retired_[2])) << "the sensitive frames' chunk went back unwiped";
        // The last ordinary frame gets a chunk of its own: joining the earlier ordinary chunk
        // would send it ahead of the three sensitive frames.
        EXPECT_EQ(retired_[3], frames.back());
        EXPECT_TRUE(std::equal(retired_[0].begin(), retired_[0].end(), expected.begin()));
        EXPECT_TRUE(queue_.keepsSpareChunk());
    }
}

// The fault this guards against: a sensitive frame (a FLAG_CLEAR_BUF call
// or its reply) that waited in the queue was given back with its bytes.
TEST_F(SendQueueTest, SensitiveBytesAreWipedOnceSentAndOrdinaryOnesAreNot) {
    struct Case {
        const char* name;
        size_t pieces;  // 3: joined on the stack first; 1: copied as it is
        size_t size;
        Sensitivity sensitivity;
    };
    const Case cases[] = {
            {"joined sensitive", 3, 600, Sensitivity::kSensitive},
            {"large sensitive", 1, 128 * 1024, Sensitivity::kSensitive},
            {"joined ordinary", 3, 600, Sensitivity::kOrdinary},
            {"large ordinary", 1, 128 * 1024, Sensitivity::kOrdinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        retired_.clear();
        const size_t filler = fillSocket();
        ASSERT_GT(filler, 0u);
        const std::vector<uint8_t> frame = pattern(c.size, 9);
        iovec pieces[3];
        // For 600 bytes the pieces are 200 each; the last one takes whatever the division leaves
        // over.
        const size_t third = frame.size() / 3;
        if (c.pieces == 3) {
            pieces[0] = {const_cast<uint8_t*>(frame.data()), third};
            pieces[1] = {const_cast<uint8_t*>(frame.data()) + third, third};
            pieces[2] = {const_cast<uint8_t*>(frame.data()) + 2 * third, frame.size() - 2 * third};
        } else {
            pieces[0] = {const_cast<uint8_t*>(frame.data()), frame.size()};
        }
        // With the socket full, no part of the frame is sent directly. The whole frame is
        // therefore in the queue, and the retired chunk can be compared with all of it.
        ASSERT_EQ(queue_.write(ours_.get(), pieces, c.pieces, c.sensitivity),
                  SendQueue::Written::kQueuedFirst);

        const std::vector<uint8_t> received = drain(filler + frame.size());
        ASSERT_EQ(received.size(), filler + frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin() + filler))
                << "the peer gets the frame's bytes as they were";
        ASSERT_TRUE(queue_.empty());
        // Even the 128 KiB frame comes back as one chunk, so a large frame is not cut into
        // several.
        ASSERT_EQ(retired_.size(), 1u);
        EXPECT_EQ(retired_[0].size(), frame.size());
        if (c.sensitivity == Sensitivity::kSensitive) {
            EXPECT_TRUE(allZero(retired_[0])) << "a sensitive chunk went back unwiped";
        } else {
            EXPECT_EQ(retired_[0], frame) << "ordinary chunks are not wiped (it costs)";
        }
    }
}

// Nothing is read or flushed here, so clear() is the only thing that can give the chunks back. The
// two frames differ in sensitivity and sit in separate chunks, retired in queue order.
TEST_F(SendQueueTest, ClearWipesSensitiveChunksThatWereNeverSent) {
    ASSERT_GT(fillSocket(), 0u);
    const std::vector<uint8_t> secret = pattern(5000, 11), plain = pattern(5000, 12);
    iovec first{const_cast<uint8_t*>(secret.data()), secret.size()};
    iovec second{const_cast<uint8_t*>(plain.data()), plain.size()};
    ASSERT_EQ(queue_.write(ours_.get(), &first, 1, Sensitivity::kSensitive),
              SendQueue::Written::kQueuedFirst);
    ASSERT_EQ(queue_.write(ours_.get(), &second, 1, Sensitivity::kOrdinary),
              SendQueue::Written::kQueuedBehind);
    queue_.clear();
    ASSERT_EQ(retired_.size(), 2u);
    EXPECT_TRUE(allZero(retired_[0]));
    EXPECT_EQ(retired_[1], plain);
    EXPECT_EQ(queue_.queuedBytes(), 0u);
    // Unlike a drained queue, a cleared one keeps no spare chunk charged.
    EXPECT_EQ(account_.held(), 0u);
}

TEST_F(SendQueueTest, LimitsOnUnsentBytes) {
    ASSERT_GT(fillSocket(), 0u);
    const std::vector<uint8_t> block(1024 * 1024, 0x5a);
    iovec piece{const_cast<uint8_t*>(block.data()), block.size()};
    // Any value but kOverLimit would do; it only lets the loop start.
    SendQueue::Written written = SendQueue::Written::kWhole;
    size_t before = 0;
    // Nobody reads, so each 1 MiB block adds to the backlog. The bound of 64 blocks ends the test
    // if the limit is never reported.
    for (int blocks = 0; written != SendQueue::Written::kOverLimit && blocks < 64; ++blocks) {
        before = queue_.queuedBytes();
        written = queue_.write(ours_.get(), &piece, 1, Sensitivity::kOrdinary);
        // The comparison is strict: a queue holding exactly kOneWaySendLimit bytes is not over it.
        EXPECT_EQ(queue_.overOneWayLimit(), queue_.queuedBytes() > kOneWaySendLimit);
    }
    EXPECT_EQ(written, SendQueue::Written::kOverLimit);
    // `before` is the total ahead of the refused write, so it must still be within the limit. The
    // refused block stays counted, which is why the total afterwards is above it.
    EXPECT_LE(before, kQueuedSendLimit) << "the queue reports the first byte past its limit";
    EXPECT_GT(queue_.queuedBytes(), kQueuedSendLimit);
    EXPECT_TRUE(queue_.overOneWayLimit());
}

TEST_F(SendQueueTest, AFrameOfMorePiecesThanASendTakesIsOurBug) {
    uint8_t byte = 0;
    // One piece past the limit. All of them point at the same byte, since the count alone must
    // trigger the abort.
    iovec pieces[kMaxFramePieces + 1];
    for (iovec& piece : pieces)
        piece = iovec{&byte, 1};
    // The write runs in a child process, so the abort leaves this process and its queue as they
    // were.
    EXPECT_DEATH(
            (void)queue_.write(ours_.get(), pieces, kMaxFramePieces + 1, Sensitivity::kOrdinary),
            "binder runtime: a frame of more pieces than a send takes");
}

TEST_F(SendQueueTest, AClosedPeerFailsTheWriteAndTheFlush) {
    ASSERT_GT(fillSocket(), 0u);
    const std::vector<uint8_t> frame = pattern(100, 13);
    iovec piece{const_cast<uint8_t*>(frame.data()), frame.size()};
    ASSERT_EQ(queue_.write(ours_.get(), &piece, 1, Sensitivity::kOrdinary),
              SendQueue::Written::kQueuedFirst);
    // Closing the peer while a frame is still queued makes the next flush the first to meet the
    // broken socket.
    peer_.reset();
    EXPECT_EQ(queue_.flush(ours_.get()), SendQueue::Flushed::kSocketFailed);
    // The queue is emptied so that the next write tries the socket itself instead of lining up
    // behind old bytes. That write fails and leaves nothing queued, as the last flush shows.
    queue_.clear();
    EXPECT_EQ(queue_.write(ours_.get(), &piece, 1, Sensitivity::kOrdinary),
              SendQueue::Written::kSocketFailed);
    EXPECT_EQ(queue_.flush(ours_.get()), SendQueue::Flushed::kNothingQueued);
}

}  // namespace
}  // namespace binder_host::socket
