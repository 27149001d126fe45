/*
 * Turns lists of argument strings into options or an error text by calling parseServiceCommandLine
 * directly, with no process started. The parser returns both in one value, and an empty error
 * marks success, so the larger cases assert on it before they read the options. Error texts are
 * compared whole, so a reworded message has to be changed here too. The last test checks the help
 * text against the limits that ConfigStore and EventLog declare.
 */
#include "ServiceCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigStore.h"
#include "EventLog.h"

namespace orbatune::tools {
namespace {

using Args = std::vector<std::string>;

TEST(ServiceCommandLineTest, DefaultsAreTheDeviceStyleService) {
    const ServiceCommandLine line = parseServiceCommandLine({});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.instance, "default");
    EXPECT_EQ(line.options.threads, 4u);
    EXPECT_EQ(line.options.verbosity, Verbosity::kCalls);
    EXPECT_EQ(line.options.replyDelay.count(), 0);
    EXPECT_FALSE(line.options.help);
}

TEST(ServiceCommandLineTest, OptionsSetWhatTheySay) {
    ServiceCommandLine line = parseServiceCommandLine(
            {"--instance", "lab", "--threads", "1", "--verbosity", "2", "--reply-delay", "0.5"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.instance, "lab");
    EXPECT_EQ(line.options.threads, 1u);
    EXPECT_EQ(line.options.verbosity, Verbosity::kDetails);
    // The option is typed in seconds and kept in milliseconds, so 0.5 becomes 500.
    EXPECT_EQ(line.options.replyDelay.count(), 500);

    line = parseServiceCommandLine({"-i=x", "-q"});
    // A value joined with "=" is taken after the long names, as in the next call, but not after
    // -i: the argument is reported whole.
    EXPECT_EQ(line.error, "unknown argument -i=x");

    line = parseServiceCommandLine({"--instance=a/b", "--threads=64", "-q"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.instance, "a/b");
    EXPECT_EQ(line.options.threads, 64u);
    EXPECT_EQ(line.options.verbosity, Verbosity::kQuiet);

    line = parseServiceCommandLine({"-q", "-v"});
    // The later flag wins: -q sets kQuiet, then -v replaces it with kDetails.
    EXPECT_EQ(line.options.verbosity, Verbosity::kDetails);

    line = parseServiceCommandLine({"-h"});
    EXPECT_TRUE(line.options.help);

    line = parseServiceCommandLine({"--version", "--json", "--registry", "/tmp/r"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.options.version);
    EXPECT_TRUE(line.options.json);
    EXPECT_EQ(line.options.registry, "/tmp/r");
}

TEST(ServiceCommandLineTest, UsageErrorsSayWhatIsWrong) {
    struct Case {
        Args args;
        const char* error;
    };
    // Two different range checks show here. 65 fits a 32-bit number and fails the option's own 1
    // to 64, while 99999999999 already fails the conversion and is told the 32-bit limits. A value
    // that is absent ("--registry") and one that is empty ("--registry=") also get different
    // messages.
    const Case cases[] = {
            {{"extra"}, "unknown argument extra"},
            {{"--threads"}, "--threads needs a value"},
            {{"--threads", "0"}, "--threads: '0' is out of range (1 to 64)"},
            {{"--threads", "65"}, "--threads: '65' is out of range (1 to 64)"},
            {{"--threads", "4x"}, "--threads: '4x' is not a number"},
            {{"--threads", "99999999999"},
             "--threads: '99999999999' is out of range (-2147483648 to 2147483647)"},
            {{"--verbosity", "3"}, "--verbosity: '3' is out of range (0 to 2)"},
            {{"--instance", ""}, "the instance name is empty"},
            {{"--reply-delay", "-1"},
             "--reply-delay: '-1' is not a number of seconds (such as 5 or 0.25)"},
            {{"--registry"}, "--registry needs a value"},
            {{"--registry="}, "--registry: the directory name is empty"},
            {{"--json"}, "--json applies to --version only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(parseServiceCommandLine(c.args).error, c.error);
    }
}

TEST(ServiceCommandLineTest, HelpStatesTheLimitsTheServiceKeeps) {
    const std::string help = serviceHelp();
    // The expected numbers come from the constants, so a limit changed without its help text fails
    // here.
    EXPECT_NE(help.find("at most " + std::to_string(ConfigStore::kDefaultCapacity) + " keys"),
              std::string::npos);
    EXPECT_NE(help.find("more than " + std::to_string(ConfigStore::kMaxLookupKeys) + " keys"),
              std::string::npos);
    EXPECT_NE(help.find("the last " + std::to_string(EventLog::kDefaultCapacity)),
              std::string::npos);
    EXPECT_NE(help.find(std::to_string(EventLog::kMaxTextBytes) + " bytes"), std::string::npos);
}

}  // namespace
}  // namespace orbatune::tools
