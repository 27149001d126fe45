// The summary of a trace file: grouping, percentiles, failures, and the
// lines it cannot read, from files built line by line.
#include "TraceSummary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace orbatune::tools {
namespace {

// Builds one trace line, newline included, with the fields the tests vary as parameters. The
// buffer holds 511 characters, so a descriptor that filled it would cost the line its newline and
// join it to the next.
std::string line(const char* direction, uint32_t code, int32_t status, uint64_t durationNs,
                 const char* descriptor = "my.Interface") {
    char text[512];
    std::snprintf(text, sizeof text,
                  "2026-12-24T23:05:01.123456Z %s pid=1 peer_pid=2 peer_uid=0 descriptor=\"%s\" "
                  "code=%u flags=none request_bytes=4 reply_bytes=4 status=%d duration_ns=%llu\n",
                  direction, descriptor, code, status, static_cast<unsigned long long>(durationNs));
    return text;
}

// Puts the contents in a temporary file and summarizes that, failing the test if summarizeTrace
// reports an error. The checks are EXPECT because ASSERT needs a function that returns void.
TraceSummary summarize(const std::string& contents, const OperationNamer& namer = nullptr) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    EXPECT_NE(file, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), file.get());
    // A stream that was just written must be repositioned before it is read, and the reader has to
    // start at the first line.
    std::rewind(file.get());
    TraceSummary summary;
    std::string error;
    EXPECT_TRUE(summarizeTrace(file.get(), namer, &summary, &error)) << error;
    return summary;
}

TEST(TraceSummary, GroupsByDirectionInterfaceAndCodeWithNearestRankPercentiles) {
    // 37 and 100 share no factor, so i * 37 % 100 takes each value from 0 to 99 once: i = 1 gives
    // 38 us, i = 3 gives 12 us.
    std::string contents;
    // 100 serves of code 1 taking 1..100 us, in a shuffled order.
    for (uint64_t i = 0; i < 100; ++i)
        contents += line("serve", 1, 0, ((i * 37) % 100 + 1) * 1000);
    // These differ from the hundred in direction, interface or code, which makes four groups out
    // of 100 + 1 + 1 + 3 = 105 lines.
    contents += line("send", 1, 0, 5000);
    contents += line("serve", 1, 0, 7000, "other.Interface");
    contents += line("serve", 2, -32, 3000);
    contents += line("serve", 2, -32, 1000);
    contents += line("serve", 2, -2147483646, 2000);
    const TraceSummary summary =
            summarize(contents, [](std::string_view descriptor, uint32_t code) {
                // An empty name means the namer does not know the code; the group of code 2 then
                // shows the number itself, "2".
                return descriptor == "my.Interface" && code == 1 ? std::string("first")
                                                                 : std::string();
            });
    EXPECT_EQ(summary.lines, 105u);
    EXPECT_EQ(summary.malformed, 0u);
    ASSERT_EQ(summary.groups.size(), 4u);
    const TraceCallGroup& many = summary.groups[1];
    EXPECT_EQ(many.direction, TraceDirection::kServe);
    EXPECT_EQ(many.descriptor, "my.Interface");
    EXPECT_EQ(many.operation, "first");
    EXPECT_EQ(many.calls, 100u);
    // Nearest rank picks a duration that occurred: the 50th of 100 sorted values is 50 us. For the
    // three calls of code 2, rank 1.5 rounds up to the second value, 2000 ns.
    EXPECT_EQ(many.p50Ns, 50000u);
    EXPECT_EQ(many.p90Ns, 90000u);
    EXPECT_EQ(many.p99Ns, 99000u);
    EXPECT_EQ(many.maxNs, 100000u);
    const TraceCallGroup& failing = summary.groups[2];
    EXPECT_EQ(failing.operation, "2");
    EXPECT_EQ(failing.calls, 3u);
    EXPECT_EQ(failing.failed, 3u);
    EXPECT_EQ(failing.p50Ns, 2000u);
    ASSERT_EQ(summary.failures.size(), 2u);
    // Failures are grouped by status across calls. The status seen twice comes second, so the
    // order is not by falling count.
    EXPECT_EQ(summary.failures[1].status, -32);
    EXPECT_EQ(summary.failures[1].count, 2u);
    const std::string text = formatTraceSummary(summary);
    EXPECT_NE(text.find("105 transactions, 0 malformed lines"), std::string::npos) << text;
    EXPECT_NE(text.find("STATUS_DEAD_OBJECT (-32): 2"), std::string::npos) << text;
}

TEST(TraceSummary, CountsMalformedLinesAndKeepsReading) {
    std::string contents = line("send", 1, 0, 1000);
    contents += "garbage\n";
    contents += "\n";
    contents += std::string(70000, 'x') + "\n";  // longer than any line
    contents += line("send", 1, 0, 2000);
    contents += line("send", 1, 0, 3000).substr(0, 40);  // cut off by a crash mid-write
    const TraceSummary summary = summarize(contents);
    // Malformed lines are not in this count, but they do advance the line numbers below. The
    // overlong line counts as one line, which puts the cut-off one at 6.
    EXPECT_EQ(summary.lines, 2u);
    EXPECT_EQ(summary.malformed, 4u);
    ASSERT_EQ(summary.malformedExamples.size(), 4u);
    EXPECT_EQ(summary.malformedExamples[0].first, 2u);
    EXPECT_EQ(summary.malformedExamples[2].first, 4u);
    EXPECT_NE(summary.malformedExamples[2].second.find("longer than"), std::string::npos);
    EXPECT_EQ(summary.malformedExamples[3].first, 6u);
    const std::string text = formatTraceSummary(summary);
    EXPECT_NE(text.find("line 2: time is not"), std::string::npos) << text;
}

TEST(TraceSummary, RuntimeCodesShowAsTheirCharacters) {
    // The four bytes are read from the highest down: 5f 50 4e 47 is "_PNG". Codes with unprintable
    // bytes, such as the newline 0a in the last case, stay decimal.
    EXPECT_EQ(defaultOperationName(0x5f504e47), "_PNG");
    EXPECT_EQ(defaultOperationName(0x5f4e5446), "_NTF");
    EXPECT_EQ(defaultOperationName(1), "1");
    EXPECT_EQ(defaultOperationName(0x00ffffff), "16777215");
    EXPECT_EQ(defaultOperationName(0x5f200a47), std::to_string(0x5f200a47));
}

TEST(TraceSummary, EmptyFileIsAnEmptySummary) {
    const TraceSummary summary = summarize("");
    EXPECT_EQ(summary.lines, 0u);
    // No groups and no failures leave just the heading line.
    EXPECT_EQ(formatTraceSummary(summary), "0 transactions, 0 malformed lines\n");
}

}  // namespace
}  // namespace orbatune::tools
