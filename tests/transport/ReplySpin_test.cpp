/*
 * Checks how long a thread may spin while it waits for a reply: the two text settings, the budget
 * learned from past replies, and whether CPU placement permits spinning at all. Parsing and budget
 * are fed made-up values, so no clock or socket is involved; record() moves the estimate and
 * budget() is derived from it. Placement needs real processes: one child pins itself and reports
 * through a pipe, then a second child pins itself and asks about the first, so the test process
 * keeps its own affinity.
 */
#include "transport/socket/ReplySpin.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/ForkedChild.h"

namespace binder_host::socket {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Matching is exact: case and leading spaces count, so "OFF" and " off" are flagged. Flagged text
// still yields kAuto, so a typing error does not turn spinning off.
TEST(ReplySpin, CallerSettingIsOffOrAutoAndAnythingElseIsFlagged) {
    struct Case {
        const char* text;
        CallerSpin spin;
        bool valid;
    };
    const Case cases[] = {
            {nullptr, CallerSpin::kAuto, true}, {"", CallerSpin::kAuto, true},
            {"auto", CallerSpin::kAuto, true},  {"off", CallerSpin::kOff, true},
            {"OFF", CallerSpin::kAuto, false},  {"on", CallerSpin::kAuto, false},
            {" off", CallerSpin::kAuto, false}, {"0", CallerSpin::kAuto, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        // Starts as the opposite of the expected flag, so a parser that forgets to set it fails
        // the case.
        bool valid = !c.valid;
        EXPECT_EQ(parseCallerSpin(c.text, &valid), c.spin);
        EXPECT_EQ(valid, c.valid);
    }
}

// A number past the cap is clamped and stays valid: "1001" gives kMaxServiceSpin, and so does a
// number too large for 64 bits, which must not wrap. Malformed text gives zero rather than its
// leading digits, so "10us" is 0 and not 10.
TEST(ReplySpin, ServiceSettingIsMicrosecondsCappedAndNeverByDefault) {
    struct Case {
        const char* text;
        microseconds spin;
        bool valid;
    };
    const Case cases[] = {
            {nullptr, microseconds(0), true},
            {"", microseconds(0), true},
            {"0", microseconds(0), true},
            {"25", microseconds(25), true},
            {"1000", kMaxServiceSpin, true},
            {"1001", kMaxServiceSpin, true},
            {"99999999999999999999999", kMaxServiceSpin, true},
            {"-5", microseconds(0), false},
            {"10us", microseconds(0), false},
            {" 5", microseconds(0), false},
            {"+5", microseconds(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        bool valid = !c.valid;
        EXPECT_EQ(parseServiceSpin(c.text, &valid).count(), c.spin.count());
        EXPECT_EQ(valid, c.valid);
    }
}

TEST(ReplySpin, BudgetIsTwiceTheEstimateCappedAndNoneForSlowRepliesOrWhenOff) {
    ReplySpin off;
    EXPECT_EQ(off.budget().count(), 0) << "off unless enabled";
    // Runs for two whole probe intervals, long enough for a probe to show if a disabled spin still
    // counted towards one.
    for (uint32_t i = 0; i < 2 * kProbeInterval; ++i)
        ASSERT_EQ(off.budget().count(), 0) << "an off spin never probes";
    off.record(microseconds(1));
    EXPECT_EQ(off.budget().count(), 0);

    ReplySpin spin;
    spin.setEnabled(true);
    EXPECT_GT(spin.budget().count(), 0) << "a new connection spins while it learns";
    EXPECT_LE(spin.budget(), kMaxCallerSpin);
    // 200 equal samples outweigh whatever the estimate started from. At 10 us it settles near
    // 10000 ns, and the budget near twice that, 20000 ns; the tolerances allow 5 percent.
    for (int i = 0; i < 200; ++i)
        spin.record(microseconds(10));
    EXPECT_NEAR(static_cast<double>(spin.estimate().count()), 10000.0, 500.0);
    EXPECT_NEAR(static_cast<double>(spin.budget().count()), 20000.0, 1000.0);

    for (int i = 0; i < 200; ++i)
        spin.record(microseconds(40));
    EXPECT_EQ(spin.budget(), kMaxCallerSpin) << "twice 40 us is past the cap";

    for (int i = 0; i < 200; ++i)
        spin.record(std::chrono::milliseconds(5));
    // Replies slower than the cap are spun for only by a probe now and then.
    int probes = 0;
    // No reply is recorded in this loop, so the calls to budget() alone bring the next probe
    // closer. Ten intervals hold ten probes wherever the count stood at the start.
    for (uint32_t i = 0; i < 10 * kProbeInterval; ++i) {
        const nanoseconds budget = spin.budget();
        EXPECT_TRUE(budget.count() == 0 || budget == kMaxCallerSpin);
        if (budget.count() > 0) ++probes;
    }
    EXPECT_EQ(probes, 10);

    // One slow call does not keep the spin off for long.
    int calls = 0;
    // The estimate starts near 5 ms here and has to fall below the cap on 5 us samples. The bound
    // of 100 ends the loop if it never does.
    while (spin.estimate() > kMaxCallerSpin && calls < 100) {
        spin.record(microseconds(5));
        ++calls;
    }
    EXPECT_LT(calls, 30);
    EXPECT_GT(spin.budget().count(), 0);
}

// Pins the calling thread to `cpu`; false when it cannot.
bool pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

TEST(ReplySpin, PlacementForbidsSpinningOnlyWhenBothEndsShareOneCpu) {
    if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) {
        // Nothing to compare: one CPU online is always "no spin".
        EXPECT_FALSE(placementAllowsSpin(::getpid()));
        return;
    }
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = -1;
    int second = -1;
    // Takes the CPUs from the affinity mask, since a restricted process may not be allowed CPU 0
    // or 1.
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        (first < 0 ? first : second) = cpu;
    }
    if (second < 0) GTEST_SKIP() << "this test may run on one CPU only";
    // Each case in a child of its own: the pinning stays there.
    struct Case {
        const char* name;
        int peerCpu;  // -1: the peer is not pinned
        int ourCpu;
        bool allowed;
    };
    const Case cases[] = {
            {"same cpu", first, first, false},
            {"two cpus", first, second, true},
            {"peer unpinned", -1, first, true},
            {"no such peer", -2, first, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        testing::ForkedChild peer([&] {
            // The byte is written after pinning, so once the parent has read it the peer's
            // affinity is settled. The peer then stays in pause(), because its affinity can be
            // looked up only while it lives.
            if (c.peerCpu >= 0 && !pinTo(c.peerCpu)) return 1;
            if (::write(ready[1], "r", 1) != 1) return 1;
            ::pause();
            return 0;
        });
        ASSERT_TRUE(peer.started());
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // The -2 case passes pid 0. The affinity calls take 0 to mean the caller, which is pinned
        // to one CPU, so a plain lookup would see a shared CPU and answer no.
        const pid_t peerPid = c.peerCpu == -2 ? 0 : peer.pid();
        testing::ForkedChild asker([&] {
            if (!pinTo(c.ourCpu)) return 2;
            // The answers are 10 and 11 so that a failed pinning, exit code 2, cannot pass for
            // either.
            return placementAllowsSpin(peerPid) ? 10 : 11;
        });
        EXPECT_EQ(asker.wait(), c.allowed ? 10 : 11);
        peer.kill();
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

}  // namespace
}  // namespace binder_host::socket
