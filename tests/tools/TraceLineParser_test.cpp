// Reading trace lines back: both formats of a good line, and a table of
// lines wrong in one place each, every one refused with its reason.
#include "TraceLineParser.h"

#include <gtest/gtest.h>

#include <string>

namespace orbatune::tools {
namespace {

// The good line that the tables below edit. They search for exact pieces of it, so a change to a
// field here has to be made in their search strings too.
const std::string kText =
        "2026-12-24T23:05:01.123456Z serve pid=4242 peer_pid=4250 peer_uid=1000 "
        "descriptor=\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\" code=2 "
        "flags=oneway|clear_buf request_bytes=140 reply_bytes=84 status=-32 duration_ns=41230";
// Holds the same values as kText, field for field, so that one set of expectations fits both.
const std::string kJson =
        "{\"time\":\"2026-12-24T23:05:01.123456Z\",\"direction\":\"serve\",\"pid\":4242,"
        "\"peer_pid\":4250,\"peer_uid\":1000,"
        "\"descriptor\":\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\","
        "\"code\":2,\"flags\":\"oneway|clear_buf\",\"request_bytes\":140,\"reply_bytes\":84,"
        "\"status\":-32,\"duration_ns\":41230}";

// Changes the first match only. If the piece is missing, the EXPECT names it and out.replace then
// throws std::out_of_range, so a case cannot quietly test an unedited line.
std::string replaced(const std::string& line, const std::string& from, const std::string& to) {
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string out = line;
    out.replace(at, from.size(), to);
    return out;
}

TEST(TraceLineParser, BothFormatsGiveTheSameEntry) {
    for (const std::string& line : {kText, kJson}) {
        SCOPED_TRACE(line);
        std::string error;
        const std::optional<TraceEntry> entry = parseTraceLine(line, &error);
        // Has to be an ASSERT, since the checks below dereference entry.
        ASSERT_TRUE(entry) << error;
        EXPECT_EQ(entry->time, "2026-12-24T23:05:01.123456Z");
        EXPECT_EQ(entry->direction, TraceDirection::kServe);
        EXPECT_EQ(entry->pid, 4242);
        EXPECT_EQ(entry->peerPid, 4250);
        EXPECT_EQ(entry->peerUid, 1000);
        EXPECT_EQ(entry->descriptor, "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface");
        EXPECT_EQ(entry->code, 2u);
        // The names combine as bits: oneway is 0x01 and clear_buf 0x20, together 0x21.
        EXPECT_EQ(entry->flags, 0x21u);
        EXPECT_EQ(entry->requestBytes, 140u);
        EXPECT_EQ(entry->replyBytes, 84u);
        EXPECT_EQ(entry->status, -32);
        EXPECT_EQ(entry->durationNs, 41230u);
    }
}

// Covers the less common forms: escapes in the descriptor, -1 as peer pid and uid, flags=none, a
// flag bit without a name given in hex, and spaces around JSON punctuation.
TEST(TraceLineParser, AcceptsEveryValueTheRuntimeWrites) {
    const struct {
        std::string line;
        std::string descriptor;
    } kCases[] = {
            {replaced(kText, "\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\"",
                      R"("a\"b\\c\u000a\u0000 \ufffd\u00e9")"),
             std::string("a\"b\\c\n\0 \xef\xbf\xbd\xc3\xa9", 13)},
            {replaced(kJson, "\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\"",
                      R"("\ud83d\ude42/\/")"),
             "\xf0\x9f\x99\x82//"},
            {replaced(replaced(kText, "peer_pid=4250 peer_uid=1000", "peer_pid=-1 peer_uid=-1"),
                      "flags=oneway|clear_buf", "flags=none"),
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=private_vendor|0x40"),
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface"},
            {replaced(kJson, ",\"code\":2,", " , \"code\" : 2 ,"),
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        std::string error;
        const std::optional<TraceEntry> entry = parseTraceLine(c.line, &error);
        ASSERT_TRUE(entry) << error;
        // Only the descriptor is compared, so the cases that vary peers, flags or spacing test
        // that the line is accepted, not the values read from it.
        EXPECT_EQ(entry->descriptor, c.descriptor);
    }
}

// Numbers are tried just past their limits: 4294967296 is 2^32, 18446744073709551616 is 2^64 and
// -2147483649 is one below the smallest 32-bit integer. A peer pid of -2 is refused although -1 is
// accepted. Leading zeros, a plus sign and -0 are refused too, as are repeated flags and a flag
// list that ends in a bar.
TEST(TraceLineParser, RefusesMalformedLines) {
    const struct {
        std::string line;
        const char* reason;
    } kCases[] = {
            {"", "time is not"},
            {"hello", "time is not"},
            {replaced(kText, "2026-12-24T23", "2026-13-24T23"), "time is not"},
            {replaced(kText, "23:05:01.123456Z", "23:05:01.123Z"), "time is not"},
            {replaced(kText, " serve ", " served "), "direction is not"},
            {replaced(kText, " serve ", "  serve "), "direction is not"},
            {replaced(kText, "pid=4242", "pid=-5"), "pid is out of range"},
            {replaced(kText, "pid=4242", "pid=04242"), "pid is not a decimal"},
            {replaced(kText, "pid=4242", "pid=+4242"), "pid is not a decimal"},
            {replaced(kText, "peer_pid=4250", "peer_pid=-2"), "peer_pid is out of range"},
            {replaced(kText, "peer_uid=1000", "peer_uid=4294967296"), "peer_uid is out of range"},
            {replaced(kText, " peer_uid=1000", ""), "expected peer_uid="},
            {replaced(kText, "code=2", "code=4294967296"), "code is out of range"},
            {replaced(kText, "code=2", "code=2x"), "expected flags="},
            {replaced(kText, "code=2", "code="), "code is not a decimal"},
            {replaced(kText, "status=-32", "status=-2147483649"), "status is out of range"},
            {replaced(kText, "status=-32", "status=-0"), "status is out of range"},
            {replaced(kText, "duration_ns=41230", "duration_ns=18446744073709551616"),
             "duration_ns is out of range"},
            {replaced(kText, "request_bytes=140", "request_bytes=-1"),
             "request_bytes is out of range"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=oneway|oneway"), "flags are not"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=fast"), "flags are not"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=0x"), "flags are not"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=0x0"), "flags are not"},
            {replaced(kText, "flags=oneway|clear_buf", "flags="), "flags are not"},
            {replaced(kText, "flags=oneway|clear_buf", "flags=oneway|"), "flags are not"},
            {replaced(kText, "ITarvoAidlInterface\"", "ITarvoAidlInterface"), "descriptor is not"},
            {replaced(kText, "ITarvoAidlInterface\"", "ITarvoAidlInterface\\q\""),
             "descriptor is not"},
            {replaced(kText, "ITarvoAidlInterface\"", "\\ud800\""), "descriptor is not"},
            {replaced(kText, "ITarvoAidlInterface\"", "\\u12\""), "descriptor is not"},
            {replaced(kText, "ITarvoAidlInterface\"", "\xff\""), "descriptor is not"},
            {replaced(kText, "ITarvoAidlInterface\"", "\t\""), "descriptor is not"},
            {kText + " ", "text after the last field"},
            {kText + " extra=1", "text after the last field"},
            {replaced(kText, " duration_ns=41230", ""), "expected duration_ns="},
            {"{", "a member's name is not"},
            {replaced(kJson, "}", ""), "expected ',' or '}'"},
            {replaced(kJson, "\"pid\":4242,", ""), "member \"pid\" is missing"},
            {replaced(kJson, "\"pid\":4242,", "\"pid\":4242,\"pid\":1,"),
             "member \"pid\" appears twice"},
            {replaced(kJson, "\"pid\":4242,", "\"pid\":4242,\"host\":\"x\","),
             "unknown member \"host\""},
            {replaced(kJson, "\"pid\":4242", "\"pid\":\"4242\""), "pid is not a decimal"},
            {replaced(kJson, "\"code\":2", "\"code\":2.5"), "expected ',' or '}'"},
            {replaced(kJson, "\"direction\":\"serve\"", "\"direction\":1"),
             "direction is not a well-formed"},
            {replaced(kJson, "\"pid\":4242", "\"pid\"4242"), "expected ':'"},
            {kJson + "x", "text after the JSON object"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        // Declared anew for each case, so a reason left by the previous line cannot satisfy the
        // check.
        std::string error;
        // An EXPECT, so one wrongly accepted line does not keep the remaining cases from running.
        EXPECT_FALSE(parseTraceLine(c.line, &error));
        // Matching the reason as well makes sure the line was refused for the fault put into it
        // and not for some other one.
        EXPECT_NE(error.find(c.reason), std::string::npos) << "reason: " << error;
    }
}

}  // namespace
}  // namespace orbatune::tools
