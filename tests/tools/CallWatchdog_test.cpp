/*
 * Checks the race between a command that claims the right to report and a time limit that runs a
 * callback: whichever comes first wins.
 */
#include "CallWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace orbatune::tools {
namespace {

using namespace std::chrono_literals;

TEST(CallWatchdogTest, ACommandThatFinishesInTimeIsNeverCutOff) {
    // Declared outside the block, so it outlives the watchdog whose callback writes to it.
    std::atomic<bool> expired{false};
    {
        // Far beyond any machine's delay: the claim comes first.
        CallWatchdog watchdog(1h, [&expired] { expired = true; });
        EXPECT_TRUE(watchdog.claim());
        EXPECT_TRUE(watchdog.claim());
    }
    EXPECT_FALSE(expired);
}

TEST(CallWatchdogTest, AnExpiredWatchdogKeepsTheCommandFromReporting) {
    std::promise<void> expired;
    std::future<void> expiry = expired.get_future();
    CallWatchdog watchdog(1ms, [&expired] { expired.set_value(); });
    // Waiting for the callback ensures the claim comes after expiry.
    ASSERT_EQ(expiry.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(watchdog.claim());
}

}  // namespace
}  // namespace orbatune::tools
