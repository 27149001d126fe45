/*
 * Checks a bounded log that keeps the latest events and numbers them as they arrive. Once it is
 * full, a new event pushes out the oldest, while the count of received events goes on rising.
 * Overlong texts and parameter lists are cut on append, and the event records how much was
 * dropped.
 */
#include "EventLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbatune::tools {
namespace {

// The sequence numbers show which events survived and in what order.
std::vector<uint64_t> sequencesOf(const EventLog& log) {
    std::vector<uint64_t> sequences;
    for (const Event& event : log.events())
        sequences.push_back(event.sequence);
    return sequences;
}

TEST(EventLogTest, KeepsTheLastEventsOldestFirstAndCountsAll) {
    EventLog log(3);
    // Five events go into room for three. Numbering starts at 1, so 3, 4 and 5 remain.
    for (int32_t code = 1; code <= 5; ++code)
        log.append(code, "e" + std::to_string(code), {code});
    EXPECT_EQ(log.received(), 5u);
    EXPECT_EQ(sequencesOf(log), (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_EQ(log.events().front().code, 3);
    EXPECT_EQ(log.events().front().text, "e3");
    EXPECT_EQ(log.events().back().params, std::vector<int32_t>{5});
}

TEST(EventLogTest, ACapacityOfZeroStillKeepsTheLastEvent) {
    EventLog log(0);
    log.append(1, "a", {});
    log.append(2, "b", {});
    // The second event replaced the first, so a capacity of zero acts like a capacity of one.
    EXPECT_EQ(sequencesOf(log), std::vector<uint64_t>{2});
}

TEST(EventLogTest, LongTextsAndParameterListsAreCutAndTheCutIsCounted) {
    EventLog log;
    const std::string text(EventLog::kMaxTextBytes + 10, 'x');
    const std::vector<int32_t> params(EventLog::kMaxParams + 3, 7);
    // Append returns a reference to the event as stored, after any cut. The checks on it are
    // finished before the next append changes the log.
    const Event& event = log.append(1, text, params);
    EXPECT_EQ(event.text.size(), EventLog::kMaxTextBytes);
    EXPECT_EQ(event.droppedTextBytes, 10u);
    EXPECT_EQ(event.params.size(), EventLog::kMaxParams);
    EXPECT_EQ(event.droppedParams, 3u);

    // A text and a list exactly at their limits are kept whole; the cut starts one past them.
    const Event& exact = log.append(2, std::string(EventLog::kMaxTextBytes, 'y'),
                                    std::vector<int32_t>(EventLog::kMaxParams, 1));
    EXPECT_EQ(exact.droppedTextBytes, 0u);
    EXPECT_EQ(exact.droppedParams, 0u);

    const Event& empty = log.append(3, "", {});
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.params.empty());
}

TEST(EventLogTest, TextIsNeverCutInsideAUtf8Sequence) {
    struct Case {
        const char* what;
        size_t prefix;         // ASCII bytes before the sequence
        std::string sequence;  // one character, straddling the limit
        size_t expectedKept;
    };
    const size_t limit = EventLog::kMaxTextBytes;
    // A character that would cross the limit is dropped whole, so the kept size falls back to the
    // prefix. With limit - 1 ASCII bytes and a two-byte character, limit - 1 bytes are kept. With
    // limit - 2 the same character ends exactly at the limit and stays.
    const Case cases[] = {
            {"two-byte character across the limit", limit - 1, "\xc3\xa9", limit - 1},
            {"three-byte character, one byte in", limit - 1, "\xe2\x82\xac", limit - 1},
            {"three-byte character, two bytes in", limit - 2, "\xe2\x82\xac", limit - 2},
            {"four-byte character, three bytes in", limit - 3, "\xf0\x9f\x98\x80", limit - 3},
            {"character ending at the limit", limit - 2, "\xc3\xa9", limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLog log;
        // The tail makes the text too long in every case, so even the character that ends at the
        // limit is followed by a cut, of 4 bytes.
        const std::string text = std::string(c.prefix, 'a') + c.sequence + "tail";
        const Event& event = log.append(1, text, {});
        EXPECT_EQ(event.text.size(), c.expectedKept);
        EXPECT_EQ(event.droppedTextBytes, text.size() - c.expectedKept);
    }
    // Bytes that are no UTF-8 at all are cut at the limit.
    EventLog log;
    // These are all continuation bytes, with no lead byte to step back to. Stepping back without a
    // bound would lose the whole text.
    const Event& binary = log.append(1, std::string(EventLog::kMaxTextBytes + 5, '\x80'), {});
    EXPECT_EQ(binary.text.size(), EventLog::kMaxTextBytes);
}

}  // namespace
}  // namespace orbatune::tools
