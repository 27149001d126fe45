/*
 * Checks how the duty of reading a socket passes between waiting threads and how a sleeping reader
 * is woken through a descriptor. The hand-off is driven by hand on one thread, with waiters whose
 * sleeping flag the test sets itself, so the outcomes do not hang on timing. A second thread
 * appears only to compare wake descriptors.
 */
#include "transport/socket/ReaderHandOff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/UniqueFd.h"

namespace binder_host::socket {
namespace {

using Reading = ReaderHandOff::Reading;
using Waiter = ReaderHandOff::Waiter;

// A zero timeout makes poll() answer at once, and looking consumes nothing, so the same wake can
// be asked about repeatedly.
bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(ReaderHandOff, TheReadingGoesToASleepingWaiterOtherThanTheOneLeaving) {
    ReaderHandOff handOff;
    Waiter awake, asleep, leaving;
    asleep.sleeping = true;
    leaving.sleeping = true;
    handOff.addWaiter(awake);
    handOff.addWaiter(asleep);
    handOff.addWaiter(leaving);
    EXPECT_EQ(handOff.reading(), Reading::kNobody);
    handOff.startReading();
    EXPECT_EQ(handOff.reading(), Reading::kReader);
    handOff.stopReading();

    // Two waiters sleep here, but the one passed in is giving up the reading and must be skipped,
    // which leaves only one candidate.
    ASSERT_TRUE(handOff.promoteSleeper(&leaving));
    EXPECT_TRUE(handOff.isPromoted(asleep)) << "only a sleeping waiter can answer at once";
    EXPECT_EQ(handOff.reading(), Reading::kPromoted);
    EXPECT_TRUE(handOff.taken());
    handOff.clearPromotion();
    EXPECT_FALSE(handOff.taken());

    handOff.removeWaiter(asleep);
    EXPECT_FALSE(handOff.promoteSleeper(&leaving)) << "nobody else sleeps";
    EXPECT_EQ(handOff.reading(), Reading::kNobody);
    handOff.removeWaiter(awake);
    handOff.removeWaiter(leaving);
    EXPECT_FALSE(handOff.hasWaiters());
}

TEST(ReaderHandOff, OnlyASleepingReaderIsWokenAndOnlyForWhatItDoesNotWatch) {
    ReaderHandOff handOff;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(wake.valid());
    handOff.wakeReader();  // nobody sleeps: nothing to write to
    handOff.readerSleeps(wake.get(), POLLIN);
    EXPECT_FALSE(handOff.readerWatchesOutput());
    EXPECT_FALSE(readable(wake.get()));
    handOff.wakeReader();
    EXPECT_TRUE(readable(wake.get()));
    // An eventfd stays readable until its count is read, so without the drain the later check
    // could not tell an old wake from a new one.
    ReaderHandOff::drainWake(wake.get());
    EXPECT_FALSE(readable(wake.get()));
    handOff.readerSleeps(wake.get(), POLLIN | POLLOUT);
    EXPECT_TRUE(handOff.readerWatchesOutput()) << "it sees the socket's room by itself";
    handOff.readerWoke();
    handOff.wakeReader();
    EXPECT_FALSE(readable(wake.get())) << "an awake reader is not written to";
}

TEST(ReaderHandOff, EachThreadHasItsOwnWakeDescriptor) {
    const int mine = ReaderHandOff::threadWakeFd();
    ASSERT_GE(mine, 0);
    EXPECT_EQ(ReaderHandOff::threadWakeFd(), mine);
    int other = -1;
    std::thread([&] { other = ReaderHandOff::threadWakeFd(); }).join();
    EXPECT_GE(other, 0);
    EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace binder_host::socket
