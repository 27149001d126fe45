#include "transport/socket/ReaderSignal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/UniqueFd.h"

namespace binder_host::socket {
namespace {

// Generous: a recv() the signal did not end is ended by a byte after this,
// and the test then fails instead of hanging.
constexpr auto kRescueAfter = std::chrono::seconds(10);

struct BlockingRead {
    ssize_t result = 0;
    int error = 0;
    bool blockingAfter = false;
    bool signalPendingAfter = false;
};

class ReaderSignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader_.reset(fds[0]);
        peer_.reset(fds[1]);
        flags_ = ::fcntl(reader_.get(), F_GETFL);
        ASSERT_GE(flags_, 0);
        ASSERT_EQ(flags_ & O_NONBLOCK, 0);
    }

    // On a thread of its own: arms, runs `beforeRecv`, blocks in recv() and
    // disarms as the connection's reader does. `wake` runs on this thread
    // once the reader is armed.
    template <typename BeforeRecv, typename Wake>
    BlockingRead readWhile(BeforeRecv beforeRecv, Wake wake) {
        BlockingRead read;
        std::atomic<bool> armed{false};
        std::atomic<bool> done{false};
        pthread_t readerThread{};
        std::thread reader([&] {
            readerThread = ::pthread_self();
            if (!ReaderSignal::usableOnThisThread()) {
                read.result = -2;
                done = true;
                armed = true;
                return;
            }
            ReaderSignal::arm(reader_.get(), flags_);
            armed = true;
            beforeRecv();
            char byte;
            read.result = ::recv(reader_.get(), &byte, 1, 0);
            read.error = errno;
            ReaderSignal::disarm(true);
            read.blockingAfter = (::fcntl(reader_.get(), F_GETFL) & O_NONBLOCK) == 0;
            sigset_t pending;
            read.signalPendingAfter = ::sigpending(&pending) == 0 &&
                                      sigismember(&pending, ReaderSignal::number()) == 1;
            done = true;
        });
        while (!armed.load())
            std::this_thread::yield();
        wake(readerThread);
        const auto deadline = std::chrono::steady_clock::now() + kRescueAfter;
        while (!done.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done.load()) (void)::send(peer_.get(), "x", 1, MSG_NOSIGNAL);
        reader.join();
        return read;
    }

    UniqueFd reader_;
    UniqueFd peer_;
    int flags_ = 0;
};

TEST_F(ReaderSignalTest, ASignalEndsABlockedRecvAndTheSocketStaysBlocking) {
    const BlockingRead read =
            readWhile([] {}, [](pthread_t thread) { ReaderSignal::send(thread); });
    ASSERT_NE(read.result, -2) << "the signal is not usable in a plain test thread";
    EXPECT_EQ(read.result, -1) << "the recv() was not ended by the signal";
    EXPECT_TRUE(read.error == EINTR || read.error == EAGAIN) << read.error;
    EXPECT_TRUE(read.blockingAfter);
}

TEST_F(ReaderSignalTest, ASignalBeforeTheRecvMakesItReturnAtOnce) {
    // The signal lands between the decision to block and the block.
    const BlockingRead read =
            readWhile([] { ReaderSignal::send(::pthread_self()); }, [](pthread_t) {});
    ASSERT_NE(read.result, -2);
    EXPECT_EQ(read.result, -1) << "the recv() blocked past the signal";
    EXPECT_EQ(read.error, EAGAIN);
    EXPECT_TRUE(read.blockingAfter);
}

TEST_F(ReaderSignalTest, DataStillWakesTheReaderAndNoSignalIsLeftPending) {
    const BlockingRead read = readWhile([] {},
                                        [&](pthread_t thread) {
                                            ASSERT_EQ(::send(peer_.get(), "d", 1, MSG_NOSIGNAL), 1);
                                            // Sent while the reader may already be past its recv():
                                            // disarm() takes it before the thread goes on.
                                            ReaderSignal::send(thread);
                                        });
    ASSERT_NE(read.result, -2);
    EXPECT_TRUE(read.result == 1 || read.result == -1);
    EXPECT_TRUE(read.blockingAfter);
    EXPECT_FALSE(read.signalPendingAfter);
}

TEST_F(ReaderSignalTest, AThreadThatBlocksTheSignalDoesNotUseIt) {
    std::atomic<int> usable{-1};
    std::thread blocked([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, ReaderSignal::number());
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        usable = ReaderSignal::usableOnThisThread() ? 1 : 0;
    });
    blocked.join();
    EXPECT_EQ(usable.load(), 0);
    EXPECT_TRUE(ReaderSignal::usableOnThisThread());
}

TEST_F(ReaderSignalTest, ASignalBlockedSinceTheMaskWasAskedIsTakenAndSeenNextTime) {
    std::atomic<int> outcome{-1};
    std::thread reader([&] {
        if (!ReaderSignal::usableOnThisThread()) return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, ReaderSignal::number());
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // Still taken for usable: the mask is not asked on every read.
        if (!ReaderSignal::usableOnThisThread()) return;
        ReaderSignal::arm(reader_.get(), flags_);
        ReaderSignal::send(::pthread_self());
        // Not ended by the blocked signal: the byte ends it.
        (void)::send(peer_.get(), "d", 1, MSG_NOSIGNAL);
        char byte;
        const ssize_t n = ::recv(reader_.get(), &byte, 1, 0);
        // Must not wait for a handler that cannot run.
        ReaderSignal::disarm(true);
        sigset_t pending;
        const bool stillPending =
                ::sigpending(&pending) == 0 && sigismember(&pending, ReaderSignal::number()) == 1;
        outcome = n == 1 && !stillPending && !ReaderSignal::usableOnThisThread() ? 1 : 0;
    });
    reader.join();
    EXPECT_EQ(outcome.load(), 1);
}

}  // namespace
}  // namespace binder_host::socket
