/*
 * Checks the text that formatDump makes from a config store and an event log filled directly,
 * without a running service.
 */
#include "ServiceDump.h"

#include <gtest/gtest.h>

#include <string>

namespace orbatune::tools {
namespace {

TEST(ServiceDumpTest, ShowsConfigsByKeyAndEventsOldestFirst) {
    ConfigStore configs(8);
    // Keys and values pair by position and are given here in falling order; the dump must sort
    // them.
    ASSERT_EQ(configs.set(7, {2, 1}, {200, 100}), ConfigStore::SetOutcome::kStored);
    // With room for two, the third event pushes out the first, yet numbering goes on, so the
    // survivors are #2 and #3.
    EventLog events(2);
    events.append(1, "dropped from the log", {});
    events.append(5, "boot\n", {1, 2});
    // Two bytes and one parameter over the limits, matching the dropped counts expected below.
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

TEST(ServiceDumpTest, AnEmptyServiceSaysSo) {
    EXPECT_EQ(formatDump("svc", ConfigStore(4), EventLog(3)),
              "svc\n"
              "configs: 0 of at most 4\n"
              "events: 0 received, the last 0 kept (at most 3)\n");
}

}  // namespace
}  // namespace orbatune::tools
