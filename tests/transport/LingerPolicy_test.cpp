/*
 * Checks when an idle connection keeps lingering, is armed in the dispatcher or leaves the tick
 * list, and that the timer behind the ticks runs only while it is needed. The LingerPolicy tests
 * pass in tick numbers and reader states as plain values, so they need no timer and no second
 * thread. A caller uses start() first and then reports through listed() whether the connection got
 * onto the list. The LingerTick test calls onTimer() by hand and reads the timer's state from its
 * descriptor.
 */
#include "transport/socket/LingerPolicy.h"

#include <sys/timerfd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace binder_host::socket {
namespace {

using TickAnswer = LingerPolicy::TickAnswer;
using AfterCall = LingerPolicy::AfterCall;

// A policy that lingers from tick 10 on, listed.
LingerPolicy lingeringSinceTen() {
    // start() answers true when the caller has to put the connection on the list, and listed(true)
    // reports that this worked. Tick 10 is the base for the tick numbers in the tests below.
    LingerPolicy policy;
    EXPECT_TRUE(policy.start(10)) << "a connection not yet listed must be put on the list";
    policy.listed(true);
    return policy;
}

TEST(LingerPolicy, TicksEndLingeringAfterOneWholeTick) {
    struct Case {
        const char* name;
        uint64_t tick;
        ReaderState state;
        TickAnswer expected;
        bool stillLingering;
    };
    // Lingering may begin late in tick 10, so tick 11 can follow almost at once. Only at tick 12
    // has a whole tick surely passed, and the connection is armed.
    const Case cases[] = {
            {"the tick it began in", 10, ReaderState::kFree, TickAnswer::kStay, true},
            {"one tick on", 11, ReaderState::kFree, TickAnswer::kStay, true},
            {"a whole tick on: armed", 12, ReaderState::kFree, TickAnswer::kLeaveAndArm, false},
            {"torn down", 11, ReaderState::kTornDown, TickAnswer::kLeave, true},
            {"the last tick: armed now", LingerTick::kLastTick, ReaderState::kFree,
             TickAnswer::kLeaveAndArm, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LingerPolicy policy = lingeringSinceTen();
        EXPECT_EQ(policy.onTick(c.tick, c.state), c.expected);
        // kLeaveAndArm ends the lingering itself, while kLeave for a torn-down connection leaves
        // the flag as it was.
        EXPECT_EQ(policy.lingering(), c.stillLingering);
    }
}

TEST(LingerPolicy, AConnectionReadWithoutLingeringLeavesTheListAfterQuietTicks) {
    LingerPolicy policy = lingeringSinceTen();
    // stop() ends the lingering but not the place on the list, which is why the ticks below still
    // get answers.
    policy.stop();  // a thread reads it now
    int stayed = 0;
    // Ticks 11 to 59 answer kStay, 49 in all, and tick 60 takes it off the list. The bound of 1000
    // ends the loop if that never happens.
    while (policy.onTick(11 + stayed, ReaderState::kTaken) == TickAnswer::kStay && stayed < 1000)
        ++stayed;
    EXPECT_EQ(stayed, 49) << "it stays while it is read, so that lingering again is cheap";
    EXPECT_TRUE(policy.start(100)) << "off the list, it must be listed again";

    LingerPolicy armed = lingeringSinceTen();
    armed.stop();
    EXPECT_EQ(armed.onTick(11, ReaderState::kFree), TickAnswer::kLeave)
            << "armed in the dispatcher, it needs no tick";
}

TEST(LingerPolicy, OffTheListItDoesNotLinger) {
    LingerPolicy policy;
    ASSERT_TRUE(policy.start(3));
    // The connection could not be put on the list, so the lingering that start() began is taken
    // back.
    policy.listed(false);
    EXPECT_FALSE(policy.lingering()) << "no tick would ever end it";
    ASSERT_TRUE(policy.start(4)) << "still unlisted";
    policy.listed(true);
    EXPECT_FALSE(policy.start(5)) << "listed once is enough";
}

TEST(LingerPolicy, AfterACallTheServingThreadParksOnlyOnAConnectionStillLingeringForIt) {
    struct Case {
        const char* name;
        bool lingering;
        ReaderState state;
        Parking parking;
        bool mayLinger;
        AfterCall expected;
    };
    // Parking is asked first: a thread that may park reads again whatever mayLinger says. If it
    // may not, mayLinger decides between leaving the connection lingering and arming it.
    const Case cases[] = {
            {"lingering, may park", true, ReaderState::kFree, Parking::kAllowed, true,
             AfterCall::kReadAgain},
            {"lingering, may not park, may linger", true, ReaderState::kFree, Parking::kRefused,
             true, AfterCall::kLeave},
            {"lingering, may not park nor linger", true, ReaderState::kFree, Parking::kRefused,
             false, AfterCall::kArmAndLeave},
            {"another thread reads", true, ReaderState::kTaken, Parking::kAllowed, false,
             AfterCall::kLeave},
            {"torn down", true, ReaderState::kTornDown, Parking::kAllowed, false,
             AfterCall::kLeave},
            {"armed meanwhile", false, ReaderState::kFree, Parking::kAllowed, false,
             AfterCall::kLeave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LingerPolicy policy = lingeringSinceTen();
        if (!c.lingering) policy.stop();
        EXPECT_EQ(policy.afterCall(c.state, c.parking, c.mayLinger), c.expected);
        // With the other two answers the thread or the dispatcher takes over the reading, so
        // lingering must have ended. After kLeave it may go on.
        if (c.expected != AfterCall::kLeave) {
            EXPECT_FALSE(policy.lingering());
        }
    }
}

TEST(LingerPolicy, ItMayLingerWhenThePeerCanCallNothingOrAThreadComesBack) {
    LingerPolicy policy;
    EXPECT_TRUE(policy.mayLinger(true));
    EXPECT_FALSE(policy.mayLinger(false));
    // While a thread is out on a call it will come back to read, so lingering is allowed even
    // though the peer may call. backFromCall() takes that permission away again.
    policy.leaveForCall();
    EXPECT_TRUE(policy.mayLinger(false));
    policy.backFromCall();
    EXPECT_FALSE(policy.mayLinger(false));
}

class Client : public LingerTick::Client {
  public:
    explicit Client(int wanted) : wanted_(wanted) {}
    void onEvents(uint32_t) noexcept override {}
    bool onLingerTick(uint64_t tick) noexcept override {
        ticks.push_back(tick);
        // True asks for another tick. With wanted_ 2 the first tick gives 1 < 2 and stays, the
        // second gives 2 < 2 and leaves.
        return static_cast<int>(ticks.size()) < wanted_;
    }
    std::vector<uint64_t> ticks;

  private:
    const int wanted_;
};

// timerfd_gettime reports zeros for a disarmed timer.
bool timerRuns(const LingerTick& tick) {
    itimerspec now{};
    EXPECT_EQ(::timerfd_gettime(tick.fd(), &now), 0);
    return now.it_interval.tv_nsec != 0 || now.it_value.tv_nsec != 0;
}

TEST(LingerTick, RunsWhileAClientLingersAndHandsEachItsTicks) {
    LingerTick tick;
    ASSERT_TRUE(tick.valid());
    EXPECT_FALSE(timerRuns(tick));
    auto once = std::make_shared<Client>(1);
    auto twice = std::make_shared<Client>(2);
    ASSERT_TRUE(tick.add(once));
    ASSERT_TRUE(tick.add(twice));
    EXPECT_TRUE(timerRuns(tick));
    tick.onTimer();
    tick.onTimer();
    tick.onTimer();
    EXPECT_EQ(once->ticks, std::vector<uint64_t>({1}));
    EXPECT_EQ(twice->ticks, std::vector<uint64_t>({1, 2}));
    // The count goes on at the third call, although both clients had left by then.
    EXPECT_EQ(tick.count(), 3u);
    EXPECT_FALSE(timerRuns(tick)) << "the tick runs on with nobody lingering";

    // A client gone meanwhile is simply dropped.
    auto gone = std::make_shared<Client>(5);
    ASSERT_TRUE(tick.add(gone));
    // A live client would want five ticks and keep the timer running, so the timer can stop below
    // only because this one is gone.
    gone.reset();
    tick.onTimer();
    EXPECT_FALSE(timerRuns(tick));
}

}  // namespace
}  // namespace binder_host::socket
