// The trace's switch and sink: which targets it takes, how it opens them, and
// what a failed write does. Each case starts from an unread setting, as a new
// process would.
#include "trace/TransactionTrace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TraceRecord sendRecord() {
    TraceRecord record;
    record.direction = TraceDirection::kSend;
    record.pid = getpid();
    record.descriptor = "trace.test";
    record.code = 7;
    return record;
}

class TransactionTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tempDir_.path().empty());
        dir_ = tempDir_.path();
        trace_detail::gTraceState.store(trace_detail::kUnread);
    }
    void TearDown() override { trace_detail::gTraceState.store(trace_detail::kOff); }

    bool startWith(const std::string& target, const char* format = nullptr) {
        setTarget(target);
        if (format != nullptr) format_.emplace("BINDER_HOST_TRACE_FORMAT", format);
        return transactionTraceOn();
    }
    void setTarget(const std::string& target) {
        target_.emplace("BINDER_HOST_TRACE", target.c_str());
    }

    testing::TempDir tempDir_{"transaction_trace_test"};
    std::string dir_;
    // Both unset while the test runs unless it sets them.
    std::optional<testing::ScopedEnv> target_{std::in_place, "BINDER_HOST_TRACE", nullptr};
    std::optional<testing::ScopedEnv> format_{std::in_place, "BINDER_HOST_TRACE_FORMAT", nullptr};
};

TEST_F(TransactionTraceTest, OffWithoutATarget) {
    EXPECT_FALSE(transactionTraceOn());
    EXPECT_EQ(trace_detail::gTraceState.load(), trace_detail::kOff);
    trace_detail::gTraceState.store(trace_detail::kUnread);
    EXPECT_FALSE(startWith(""));
}

TEST_F(TransactionTraceTest, NewFileIsPrivateAndGetsOneLinePerCall) {
    const std::string path = dir_ + "/trace";
    ASSERT_TRUE(startWith(path, "json"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    writeTrace(TraceStart::now(), sendRecord());
    writeTrace(TraceStart::now(), sendRecord());
    const std::string text = readFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.rfind("{\"time\":\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"descriptor\":\"trace.test\",\"code\":7,"), std::string::npos) << text;
}

TEST_F(TransactionTraceTest, ExistingFileIsAppendedTo) {
    const std::string path = dir_ + "/trace";
    { std::ofstream(path) << "earlier\n"; }
    ASSERT_TRUE(startWith(path, "text"));
    writeTrace(TraceStart::now(), sendRecord());
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    EXPECT_NE(text.find(" send pid="), std::string::npos) << text;
}

// Threads that meet the unread setting at once all see it on, and their
// lines arrive whole, one per call.
TEST_F(TransactionTraceTest, ConcurrentCallersGetWholeLines) {
    const std::string path = dir_ + "/trace";
    setTarget(path);
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    std::atomic<int> sawOn{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&sawOn, t] {
            if (transactionTraceOn()) ++sawOn;
            TraceRecord record = sendRecord();
            record.code = static_cast<uint32_t>(t);
            for (int i = 0; i < kLinesEach; ++i)
                writeTrace(TraceStart::now(), record);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(sawOn.load(), kThreads);
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.rfind("20", 0), 0u) << line;
        ASSERT_NE(line.find(" duration_ns="), std::string::npos) << line;
    }
    EXPECT_EQ(lines, kThreads * kLinesEach);
}

// A link nobody chose, or a thing that is not a file, is not written to.
TEST_F(TransactionTraceTest, RefusesLinksAndNonFiles) {
    const std::string target = dir_ + "/target";
    { std::ofstream(target) << ""; }
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir_ + "/link", dir_, dir_ + "/fifo", dir_ + "/no/such"}) {
        SCOPED_TRACE(path);
        trace_detail::gTraceState.store(trace_detail::kUnread);
        EXPECT_FALSE(startWith(path));
    }
    EXPECT_EQ(readFile(target), "");
}

TEST_F(TransactionTraceTest, RefusesAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const std::string path = dir_ + "/trace";
    { std::ofstream(path) << ""; }
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    EXPECT_FALSE(startWith(path));
}

// A failed write turns the trace off with one line in the log; the next
// call does not try again.
TEST_F(TransactionTraceTest, FailedWriteStopsTheTrace) {
    const std::string path = dir_ + "/trace";
    ASSERT_TRUE(startWith(path));
    // A file size limit of 0 makes every write to the file fail (EFBIG); the
    // log goes to a pipe, which the limit does not touch.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 0;
    int logPipe[2];
    ASSERT_EQ(pipe2(logPipe, O_CLOEXEC), 0);
    const int savedStderr = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(logPipe[1], STDERR_FILENO), STDERR_FILENO);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    writeTrace(TraceStart::now(), sendRecord());
    const bool onAfterFailure = transactionTraceOn();
    writeTrace(TraceStart::now(), sendRecord());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(logPipe[1]);
    std::string log;
    char chunk[512];
    ssize_t got;
    while ((got = read(logPipe[0], chunk, sizeof chunk)) > 0)
        log.append(chunk, static_cast<size_t>(got));
    close(logPipe[0]);
    EXPECT_FALSE(onAfterFailure);
    EXPECT_NE(log.find("error: cannot write the transaction trace: "), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(readFile(path), "");
}

}  // namespace
}  // namespace binder_host
