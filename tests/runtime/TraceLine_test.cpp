// The trace line's two formats, field by field, and the escaping of the one
// field that can hold any bytes.
#include "trace/TraceLine.h"

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <string>

namespace binder_host {
namespace {

constexpr char kDescriptor[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface";

// The fields are fixed so that expected lines can be written out as literals; a test changes only
// the ones it is about.
TraceRecord sampleRecord() {
    TraceRecord record;
    record.startMicros = 1798153501123456;  // 2026-12-24T23:05:01.123456Z
    record.direction = TraceDirection::kServe;
    record.pid = 4242;
    record.peerPid = 4250;
    record.peerUid = 1000;
    record.descriptor = kDescriptor;
    record.code = 2;
    record.flags = 0;
    record.requestBytes = 140;
    record.replyBytes = 84;
    record.status = 0;
    record.durationNs = 41230;
    return record;
}

// The string is built from the returned length, so the checks see the bytes the formatter counted,
// whether or not it ends them with a NUL.
std::string format(const TraceRecord& record, TraceFormat format) {
    char line[kMaxTraceLine];
    const size_t length = formatTraceLine(record, format, line);
    return std::string(line, length);
}

TEST(TraceLine, TextAndJsonCarryEveryField) {
    TraceRecord record = sampleRecord();
    EXPECT_EQ(format(record, TraceFormat::kText),
              "2026-12-24T23:05:01.123456Z serve pid=4242 peer_pid=4250 peer_uid=1000 "
              "descriptor=\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\" code=2 "
              "flags=none request_bytes=140 reply_bytes=84 status=0 duration_ns=41230\n");
    // The same record now takes the values that differ in form: peers of -1 must keep their sign,
    // and STATUS_DEAD_OBJECT prints as the number -32.
    record.direction = TraceDirection::kSend;
    record.flags = FLAG_ONEWAY;
    record.replyBytes = 0;
    record.status = STATUS_DEAD_OBJECT;
    record.peerPid = -1;
    record.peerUid = -1;
    EXPECT_EQ(format(record, TraceFormat::kJson),
              "{\"time\":\"2026-12-24T23:05:01.123456Z\",\"direction\":\"send\",\"pid\":4242,"
              "\"peer_pid\":-1,\"peer_uid\":-1,"
              "\"descriptor\":\"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface\","
              "\"code\":2,\"flags\":\"oneway\",\"request_bytes\":140,\"reply_bytes\":0,"
              "\"status\":-32,\"duration_ns\":41230}\n");
}

TEST(TraceLine, FlagsAreNamedAndUnknownBitsKeptInHex) {
    // Named flags come first, joined by '|', and the bits left over follow as one hex number:
    // FLAG_ONEWAY with the top bit gives oneway|0x80000000.
    const struct {
        uint32_t flags;
        const char* expected;
    } kCases[] = {
            {0, "none"},
            {FLAG_ONEWAY, "oneway"},
            {FLAG_ONEWAY | FLAG_CLEAR_BUF, "oneway|clear_buf"},
            {FLAG_PRIVATE_VENDOR, "private_vendor"},
            {0x40, "0x40"},
            {FLAG_ONEWAY | 0x80000000u, "oneway|0x80000000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        TraceRecord record = sampleRecord();
        record.flags = c.flags;
        const std::string text = format(record, TraceFormat::kText);
        // Matching up to the next field pins the whole value; without it "oneway" would also be
        // found in "oneway|clear_buf".
        EXPECT_NE(text.find(std::string(" flags=") + c.expected + " request_bytes="),
                  std::string::npos)
                << text;
        const std::string json = format(record, TraceFormat::kJson);
        EXPECT_NE(json.find(std::string("\"flags\":\"") + c.expected + "\","), std::string::npos)
                << json;
    }
}

// The descriptor is a class's own string and may hold anything; both
// formats show it as a JSON string, so a line stays one line and parses.
TEST(TraceLine, DescriptorIsEscapedAsJsonString) {
    const struct {
        // A std::string, since one case holds a NUL byte in the middle.
        std::string descriptor;
        const char* expected;
    } kCases[] = {
            {"a\"b\\c", R"("a\"b\\c")"},
            {"line\nbreak\ttab\r", R"("line\u000abreak\u0009tab\u000d")"},
            {std::string("nul\0in", 6), R"("nul\u0000in")"},
            {"del\x7f", R"("del\u007f")"},
            {"caf\xc3\xa9 \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xf0\x9f\x99\x82\""},
            {"bad\xff", R"("bad\ufffd")"},
            {"cut\xc3", R"("cut\ufffd")"},
            {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
            {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
            {"above\xf4\x90\x80\x80", R"("above\ufffd\ufffd\ufffd\ufffd")"},
            {"", R"("")"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        TraceRecord record = sampleRecord();
        record.descriptor = c.descriptor;
        for (TraceFormat f : {TraceFormat::kText, TraceFormat::kJson}) {
            const std::string line = format(record, f);
            const std::string field = f == TraceFormat::kText ? "descriptor=" : "\"descriptor\":";
            EXPECT_NE(line.find(field + c.expected), std::string::npos) << line;
            // The first newline must be the last character, so a newline in the descriptor cannot
            // have come through raw.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        }
    }
}

TEST(TraceLine, LongDescriptorIsCutAndTheLineStaysWhole) {
    TraceRecord record = sampleRecord();
    // Many flag bits and 20-character numbers make the other fields wide, which leaves the
    // descriptor little room.
    record.flags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR | 0x7ff0;
    record.peerPid = INT64_MIN;
    record.requestBytes = UINT64_MAX;
    record.durationNs = UINT64_MAX;
    // The second descriptor grows when escaped: 2000 newlines at six characters each make 12000,
    // so the cut has to go by the escaped length.
    for (const std::string& descriptor : {std::string(4000, 'x'), std::string(2000, '\n')}) {
        record.descriptor = descriptor;
        for (TraceFormat f : {TraceFormat::kText, TraceFormat::kJson}) {
            const std::string line = format(record, f);
            SCOPED_TRACE(line);
            EXPECT_LE(line.size(), kMaxTraceLine);
            EXPECT_NE(line.find("...\""), std::string::npos);
            const std::string tail = f == TraceFormat::kText
                                             ? "duration_ns=18446744073709551615\n"
                                             : "\"duration_ns\":18446744073709551615}\n";
            // Stops here on a short line, because the unsigned subtraction below would wrap and
            // substr would throw.
            ASSERT_GE(line.size(), tail.size());
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        }
    }
}

TEST(TraceLine, TimeIsUtcWithMicroseconds) {
    // The value -1 needs rounding down: it is second -1 plus 999999 microseconds, not second 0
    // less one. The leap days cover an ordinary leap year, 2024, and 2000, a century year that is
    // one because 400 divides it.
    const struct {
        int64_t micros;
        const char* expected;
    } kCases[] = {
            {0, "1970-01-01T00:00:00.000000Z"},
            {1709251199999999, "2024-02-29T23:59:59.999999Z"},
            {1798153501123456, "2026-12-24T23:05:01.123456Z"},
            {-1, "1969-12-31T23:59:59.999999Z"},
            {951782400000000, "2000-02-29T00:00:00.000000Z"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        char out[32];
        // The count leaves out the terminator, which the string comparison below relies on.
        EXPECT_EQ(formatUtcMicros(c.micros, out), 27u);
        EXPECT_STREQ(out, c.expected);
    }
}

}  // namespace
}  // namespace binder_host
