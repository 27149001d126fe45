/*
 * Fills a ConfigStore and an EventLog by hand and compares the text formatDump makes of them. The
 * text has a title line, then the configs sorted by key, then the kept events from oldest to
 * newest. Optional arguments select the parts, and having none selects both.
 */
#include "ServiceDump.h"

#include <gtest/gtest.h>

#include <string>

namespace orbatune::tools {
namespace {

TEST(ServiceDumpTest, ShowsConfigsByKeyAndEventsOldestFirst) {
    ConfigStore configs(8);
    ASSERT_EQ(configs.set(7, {2, 1}, {200, 100}), ConfigStore::SetOutcome::kStored);
    EventLog events(2);
    // The log holds two events, so the third append pushes out the first. Numbering still counts
    // all three, which is why the kept ones are #2 and #3.
    events.append(1, "dropped from the log", {});
    events.append(5, "boot\n", {1, 2});
    // The text is two bytes over its limit and the list one element over, which gives the "2 more"
    // and "1 more" checked below.
    events.append(6, std::string(EventLog::kMaxTextBytes, 'x') + "yz",
                  std::vector<int32_t>(EventLog::kMaxParams + 1, 0));
    const std::string dump = formatDump("svc/default", configs, events);
    const std::string expectedStart =
            "svc/default\n"
            "configs: 2 of at most 8\n"
            "  1 = 100 (code 7)\n"
            "  2 = 200 (code 7)\n"
            "events: 3 received, the last 2 kept (at most 2)\n"
            "  #2 code 5 \"boot\\n\" [1, 2]\n"
            "  #3 code 6 \"xxx";
    EXPECT_EQ(dump.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(dump.find("\" (2 more bytes dropped) [0, "), std::string::npos) << dump;
    EXPECT_NE(dump.find("0] (1 more params dropped)\n"), std::string::npos) << dump;
}

TEST(ServiceDumpTest, ArgumentsChooseThePartsAndUnknownOnesAreNamed) {
    ConfigStore configs(4);
    ASSERT_EQ(configs.set(1, {3}, {30}), ConfigStore::SetOutcome::kStored);
    EventLog events(2);
    events.append(2, "e", {});
    const std::string configsPart = "configs: 1 of at most 4\n  3 = 30 (code 1)\n";
    const std::string eventsPart =
            "events: 1 received, the last 1 kept (at most 2)\n  #1 code 2 \"e\" []\n";
    struct Case {
        std::vector<std::string_view> args;
        std::string expected;
    };
    // Argument order does not change the output order: "events", "configs" still prints configs
    // first. An unknown argument adds its line before the parts and does not count as having none,
    // so "bogus\n" alone prints neither part.
    const Case cases[] = {
            {{}, "svc\n" + configsPart + eventsPart},
            {{"configs"}, "svc\n" + configsPart},
            {{"events"}, "svc\n" + eventsPart},
            {{"events", "configs"}, "svc\n" + configsPart + eventsPart},
            {{"bogus\n"}, "svc\nunknown dump argument \"bogus\\n\" (known: configs, events)\n"},
            {{"-a", "events"},
             "svc\nunknown dump argument \"-a\" (known: configs, events)\n" + eventsPart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatDump("svc", configs, events, c.args), c.expected);
    }
}

TEST(ServiceDumpTest, AnEmptyServiceSaysSo) {
    EXPECT_EQ(formatDump("svc", ConfigStore(4), EventLog(3)),
              "svc\n"
              "configs: 0 of at most 4\n"
              "events: 0 received, the last 0 kept (at most 3)\n");
}

}  // namespace
}  // namespace orbatune::tools
