// The transaction trace as docs/tracing.md shows it: the service and the
// client traced into one file, and `orbatune trace` summarising it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TraceLineParser.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace orbatune::tools {
namespace {

using binder_host::testing::Finished;
using binder_host::testing::ProgramChild;
using binder_host::testing::runToEnd;
using binder_host::testing::TempDir;
using namespace std::chrono_literals;

// Both program paths come in as macros, so the build has to define them as string expressions for
// this file to compile.
const std::string kService = ORBATUNE_SERVICE_PATH;
const std::string kClient = ORBATUNE_CLIENT_PATH;
constexpr char kDescriptor[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface";

// Long enough for a loaded machine running sanitized binaries under an
// emulator; only a hang ever reaches it.
constexpr auto kPatience = 60s;

// The whole lines of the file: one that a process is still writing (no
// newline yet) is left for the next read.
std::vector<std::string> readLines(const std::string& path) {
    // A file that does not exist yet gives empty text and so no lines, which lets waitForServed
    // poll before the first trace line is written.
    std::ifstream in(path);
    std::stringstream contents;
    contents << in.rdbuf();
    const std::string text = contents.str();
    std::vector<std::string> lines;
    size_t start = 0;
    // Each found newline ends one line and start moves just past it, so "a\nb\nc" gives "a" and
    // "b", and the unfinished "c" is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A line that does not parse fails the test but is skipped, so the good lines around it are still
// returned and checked.
std::vector<TraceEntry> parseAll(const std::vector<std::string>& lines) {
    std::vector<TraceEntry> entries;
    for (const std::string& line : lines) {
        std::string error;
        std::optional<TraceEntry> entry = parseTraceLine(line, &error);
        EXPECT_TRUE(entry) << line << ": " << error;
        if (entry) entries.push_back(std::move(*entry));
    }
    return entries;
}

// Only the serving side counts: a call can leave a send line as well, and counting both would end
// the wait too early.
size_t countServed(const std::vector<TraceEntry>& entries, uint32_t code) {
    size_t count = 0;
    for (const TraceEntry& entry : entries)
        count += entry.direction == TraceDirection::kServe && entry.code == code ? 1 : 0;
    return count;
}

class TraceEndToEndTest : public ::testing::Test {
  protected:
    // The service and the clients get the same registry directory and trace path through env_. The
    // trace file is not created here, so the mode checked later is the one a traced process gave
    // it.
    void SetUp() override {
        ASSERT_FALSE(tempDir_.path().empty());
        dir_ = tempDir_.path();
        trace_ = dir_ + "/orbatune.trace";
        env_ = {"BINDER_HOST_REGISTRY=" + dir_, "BINDER_HOST_TRACE=" + trace_};
    }

    // Lets go of the service while tempDir_, which holds its registry and trace, still exists.
    void TearDown() override { service_.reset(); }

    // The served lines are written by the service's threads after each call
    // returns, so the test waits, bounded, until all it expects are there.
    std::vector<TraceEntry> waitForServed(uint32_t code, size_t count) {
        // Running out of time is no failure here: the entries last read are returned and the
        // caller's checks decide. service_ must already be started.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::vector<TraceEntry> entries;
        while (std::chrono::steady_clock::now() < deadline) {
            entries = parseAll(readLines(trace_));
            if (countServed(entries, code) >= count) break;
            // Also lets the service's log be read while it runs.
            service_->waitForStderr("\n\n(never written)", 20ms);
        }
        return entries;
    }

    TempDir tempDir_{"orbatune-trace-e2e"};
    std::string dir_;
    std::string trace_;
    std::vector<std::string> env_;
    std::unique_ptr<ProgramChild> service_;
};

// The example of docs/tracing.md, step by step.
TEST_F(TraceEndToEndTest, ServiceAndClientTraceIntoOneFileThatOrbatuneSummarises) {
    std::vector<std::string> serviceEnv = env_;
    // The wait below for the "info: tracing transactions" line needs this log level.
    serviceEnv.push_back("BINDER_HOST_LOG=info");
    service_ = ProgramChild::start(kService, {}, serviceEnv);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->waitForStderr("orbatune-service: serving ", kPatience))
            << service_->err();

    Finished r = runToEnd(kClient, {"set-config", "7", "1=10"}, env_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runToEnd(kClient, {"get-config", "1"}, env_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only this last client writes JSON. The service keeps its text format, so one file ends up
    // holding both.
    std::vector<std::string> jsonEnv = env_;
    jsonEnv.push_back("BINDER_HOST_TRACE_FORMAT=json");
    r = runToEnd(kClient, {"get-config", "1"}, jsonEnv);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    constexpr uint32_t kSetConfig = 3;  // FIRST_CALL_TRANSACTION + 2
    constexpr uint32_t kGetConfig = 2;
    std::vector<TraceEntry> entries = waitForServed(kGetConfig, 2);
    // set-config is one-way, so its client does not wait for it to be served and its line may come
    // after those of the later get-config calls. This wait reads the whole file again, so entries
    // holds the calls of both kinds.
    entries = waitForServed(kSetConfig, 1);

    // Said at the service's first transaction, when the setting is read.
    EXPECT_TRUE(service_->waitForStderr("] info: tracing transactions to " + trace_ + " as text",
                                        kPatience))
            << service_->err();
    struct stat info {};
    ASSERT_EQ(stat(trace_.c_str(), &info), 0);
    // The mask leaves out the file type bits; 0600 means that only the owner may read or write the
    // trace.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    size_t sends = 0;
    for (const TraceEntry& entry : entries) {
        SCOPED_TRACE(entry.time + " code " + std::to_string(entry.code));
        EXPECT_EQ(entry.descriptor, kDescriptor);
        EXPECT_EQ(entry.status, 0);
        EXPECT_EQ(entry.peerUid, static_cast<int64_t>(getuid()));
        // The two sides mirror each other: a send line has the client as pid and the service as
        // peer, a serve line the reverse. The uid is the same both ways because every process runs
        // as the test's user.
        if (entry.direction == TraceDirection::kSend) {
            ++sends;
            EXPECT_EQ(entry.peerPid, service_->pid());
            EXPECT_NE(entry.pid, service_->pid());
        } else {
            EXPECT_EQ(entry.pid, service_->pid());
            EXPECT_NE(entry.peerPid, service_->pid());
        }
        // Bit 0 of the flags marks a one-way call, which has no reply, so both its send and its
        // serve line must show zero reply bytes.
        if (entry.code == kSetConfig) {
            EXPECT_NE(entry.flags & 1u, 0u) << "one-way";
            EXPECT_EQ(entry.replyBytes, 0u);
        }
        if (entry.code == kGetConfig) {
            EXPECT_EQ(entry.flags & 1u, 0u);
            EXPECT_GT(entry.replyBytes, 0u);
        }
    }
    // The client's three calls; the descriptor it asks for first is the
    // runtime's own query, traced on the serving side.
    EXPECT_EQ(sends, 3u);
    // The number of lines read here is the transaction count that both summaries below must
    // report.
    const std::vector<std::string> lines = readLines(trace_);
    size_t jsonLines = 0;
    for (const std::string& line : lines)
        jsonLines += line.rfind("{\"time\":", 0) == 0 ? 1 : 0;
    EXPECT_EQ(jsonLines, 1u);

    // The trace command is not given env_, so it is not told to trace into the very file it is
    // counting.
    r = runToEnd(kClient, {"trace", trace_}, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(lines.size()) + " transactions, 0 malformed lines"),
              std::string::npos)
            << r.out;
    // The two get-config sends are one text line and one JSON line, so a count of 2 shows that
    // both formats are added up in one row.
    EXPECT_NE(r.out.find("send   tarvoGetConfig                  2      0"), std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("serve  tarvoSetConfig                  1      0"), std::string::npos)
            << r.out;
    // The descriptor query has no method name of its own; its code is the four characters _NTF
    // packed into an integer.
    EXPECT_NE(r.out.find("serve  _NTF "), std::string::npos) << r.out;

    { std::ofstream(trace_, std::ios::app) << "not a trace line\n"; }
    // The stream above is a temporary, closed before this command starts. The bad line leaves the
    // transaction count as it was and the exit code at 0.
    r = runToEnd(kClient, {"--json", "trace", trace_}, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // rfind from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(r.out.rfind("{\"command\":\"trace\",\"file\":\"" + trace_ + "\",\"transactions\":" +
                                  std::to_string(lines.size()) + ",\"malformed\":1,",
                          0),
              0u)
            << r.out;
    EXPECT_NE(r.out.find("\"operation\":\"tarvoGetConfig\",\"calls\":2,\"failed\":0,"),
              std::string::npos)
            << r.out;
    // Line numbers count from 1, so the appended line is number lines.size() + 1.
    EXPECT_NE(r.out.find("\"malformed_lines\":[{\"line\":" + std::to_string(lines.size() + 1) +
                         ",\"reason\":\"time is not"),
              std::string::npos)
            << r.out;

    r = runToEnd(kClient, {"trace", dir_ + "/missing"}, {});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err,
              "orbatune: trace: cannot open " + dir_ + "/missing: No such file or directory\n");
}

TEST_F(TraceEndToEndTest, UnknownSettingsAreReportedOnceAndDefaultsUsed) {
    // Built afresh instead of from env_, because here the trace goes to stderr and not to the
    // file.
    std::vector<std::string> env = {"BINDER_HOST_REGISTRY=" + dir_};
    env.push_back("BINDER_HOST_LOG=loud");
    env.push_back("BINDER_HOST_TRACE_FORMAT=xml");
    env.push_back("BINDER_HOST_TRACE=stderr");
    // The service reads both settings at its first transaction: the
    // client's call.
    service_ = ProgramChild::start(kService, {}, env);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->waitForStderr("orbatune-service: serving ", kPatience))
            << service_->err();
    // The client gets the registry alone, so the bad settings reach only the service.
    Finished r = runToEnd(kClient, {"version"}, {"BINDER_HOST_REGISTRY=" + dir_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Once a served line shows, the settings have been read and the warnings can be looked for.
    // The " serve pid=" form also shows that the text format took over from xml.
    ASSERT_TRUE(service_->waitForStderr(" serve pid=", kPatience)) << service_->err();
    const std::string& err = service_->err();
    EXPECT_NE(err.find("warn: BINDER_HOST_LOG=loud is not one of quiet, error, warn, info, "
                       "debug; using warn\n"),
              std::string::npos)
            << err;
    EXPECT_NE(err.find("warn: BINDER_HOST_TRACE_FORMAT=xml is not text or json; using text\n"),
              std::string::npos)
            << err;
    // The first and last match being the same means one warning. Two failed searches would be
    // equal too, so this relies on the check above having found it.
    EXPECT_EQ(err.find("BINDER_HOST_LOG=loud"), err.rfind("BINDER_HOST_LOG=loud")) << err;
}

}  // namespace
}  // namespace orbatune::tools
