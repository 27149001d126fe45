// The runtime's log: level names, and the shape of a line as a person and a
// script see it on standard error.
#include "base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace binder_host {
namespace {

TEST(LogLevel, NamesRoundTripAndOthersAreRefused) {
    for (LogLevel level :
         {LogLevel::kQuiet, LogLevel::kError, LogLevel::kWarn, LogLevel::kInfo, LogLevel::kDebug}) {
        SCOPED_TRACE(logLevelName(level));
        EXPECT_EQ(parseLogLevel(logLevelName(level)), level);
    }
    // Matching is exact: "WARN" fails on case, "warn " on its trailing space, and a number is not
    // a name.
    for (const char* other : {"", "WARN", "warning", "warn ", "4", "verbose"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parseLogLevel(other), std::nullopt);
    }
}

// Lines written while standard error is a pipe, read back.
class LogLineTest : public ::testing::Test {
  protected:
    // Sends standard error into a pipe before the test body runs. The expected lines depend on the
    // default level, so a setting that names another level, or none at all, skips the test.
    void SetUp() override {
        const char* setting = std::getenv("BINDER_HOST_LOG");
        if (setting != nullptr && parseLogLevel(setting) != kDefaultLogLevel) {
            GTEST_SKIP() << "BINDER_HOST_LOG is set to another level than the default";
        }
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        savedStderr_ = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(pipe_[1], STDERR_FILENO), STDERR_FILENO);
    }

    // Puts the real standard error back and returns what was logged. Call it once, after the last
    // logLine, since it closes the pipe. Both write ends, descriptor 2 and pipe_[1], must be gone
    // before the loop, or read() would wait for more instead of reporting the end.
    std::string collect() {
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
        close(pipe_[1]);
        std::string text;
        char chunk[1024];
        ssize_t got;
        while ((got = read(pipe_[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(got));
        close(pipe_[0]);
        return text;
    }

    int pipe_[2] = {-1, -1};
    int savedStderr_ = -1;
};

// At the default level just the first two lines come out. A connection text, when given, stands
// between the level and the message.
TEST_F(LogLineTest, LinesNameProgramPidLevelAndConnection) {
    logLine(LogLevel::kWarn, nullptr, "plain %d", 1);
    logLine(LogLevel::kError, "service x (pid 7, uid 8)", "cut off");
    logLine(LogLevel::kInfo, nullptr, "not at the default level");
    logLine(LogLevel::kDebug, nullptr, "nor this");
    logLine(LogLevel::kQuiet, nullptr, "never a line");
    const std::string head = "libbinder_ndk: " + std::string(program_invocation_short_name) + "[" +
                             std::to_string(getpid()) + "] ";
    EXPECT_EQ(collect(),
              head + "warn: plain 1\n" + head + "error: service x (pid 7, uid 8): cut off\n");
}

// A message of 2000 characters must come out as 501 to 512 bytes. Finding the first newline at the
// last byte shows that the cut spared it.
TEST_F(LogLineTest, LongLineIsCutAndStillEndsTheLine) {
    const std::string longText(2000, 'y');
    logLine(LogLevel::kWarn, nullptr, "%s", longText.c_str());
    const std::string text = collect();
    EXPECT_GT(text.size(), 500u);
    EXPECT_LE(text.size(), 512u);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

}  // namespace
}  // namespace binder_host
