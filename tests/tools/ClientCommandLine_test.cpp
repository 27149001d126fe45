/*
 * Checks the parser that turns the client's arguments into an invocation or an error text. The
 * tests cover the arguments of the commands, options placed among them, help, and the exact
 * wording of usage errors. An error does not void the rest of the result: the JSON flag, the
 * instance and the command are still filled in where they could be read, and the last two tests
 * hold the parser to that.
 */
#include "ClientCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbatune::tools {
namespace {

using Args = std::vector<std::string>;
using Numbers = std::vector<int32_t>;

// Puts brackets around each argument so that empty ones and those with spaces stay visible in a
// failure trace: {"--instance", "", "list"} becomes [--instance][][list].
std::string joined(const Args& args) {
    std::string out;
    for (const std::string& arg : args)
        out += "[" + arg + "]";
    return out;
}

TEST(ClientCommandLineTest, EachCommandTakesItsArguments) {
    // "-2" is taken as a number and not as an option, and "0x10" is read as hexadecimal, giving
    // 16.
    ClientCommandLine line = parseClientCommandLine({"event", "5", "boot done", "1", "-2", "0x10"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.command, ClientCommand::kEvent);
    EXPECT_EQ(line.invocation.code, 5);
    EXPECT_EQ(line.invocation.text, "boot done");
    EXPECT_EQ(line.invocation.params, (Numbers{1, -2, 16}));

    // An empty text is still a text: the argument counts as given, and no parameters follow it.
    line = parseClientCommandLine({"event", "5", ""});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.text, "");
    EXPECT_TRUE(line.invocation.params.empty());

    line = parseClientCommandLine({"get-config", "3", "-1"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.command, ClientCommand::kGetConfig);
    EXPECT_EQ(line.invocation.keys, (Numbers{3, -1}));

    // Keys and values land in two lists that run in parallel, so the pair "-2=-200" is found at
    // index 1 of both. The last pair shows that both sides may be hexadecimal and that the largest
    // int32 value is accepted.
    line = parseClientCommandLine({"set-config", "9", "1=100", "-2=-200", "0x3=0x7fffffff"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.command, ClientCommand::kSetConfig);
    EXPECT_EQ(line.invocation.code, 9);
    EXPECT_EQ(line.invocation.keys, (Numbers{1, -2, 3}));
    EXPECT_EQ(line.invocation.values, (Numbers{100, -200, INT32_MAX}));

    line = parseClientCommandLine({"wait", "--timeout", "2.5"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.command, ClientCommand::kWait);
    ASSERT_TRUE(line.invocation.timeout.has_value());
    // The timeout is held in milliseconds, so 2.5 seconds becomes 2500.
    EXPECT_EQ(line.invocation.timeout->count(), 2500);

    line = parseClientCommandLine({"wait"});
    ASSERT_EQ(line.error, "");
    // Without the option the timeout stays unset, which differs from a timeout of zero.
    EXPECT_FALSE(line.invocation.timeout.has_value());

    for (const char* name : {"version", "hash", "dump", "list"}) {
        SCOPED_TRACE(name);
        line = parseClientCommandLine({name});
        EXPECT_EQ(line.error, "");
        // Turning the parsed command back into its name must give the word that was typed, which
        // ties the two directions together.
        EXPECT_EQ(commandName(line.invocation.command), name);
    }
}

TEST(ClientCommandLineTest, OptionsGoAnywhereBeforeTheEndOfOptions) {
    // The options split the key list here, yet the keys 1 and 2 are gathered in order as if they
    // stood side by side.
    ClientCommandLine line =
            parseClientCommandLine({"--json", "get-config", "1", "--instance", "lab", "2"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.invocation.json);
    EXPECT_EQ(line.invocation.instance, "lab");
    EXPECT_EQ(line.invocation.keys, (Numbers{1, 2}));

    line = parseClientCommandLine({"-i", "x/y", "version", "--json"});
    ASSERT_EQ(line.error, "");
    // The slash is kept: the parser passes the instance name on as it was given.
    EXPECT_EQ(line.invocation.instance, "x/y");
    EXPECT_TRUE(line.invocation.json);

    // Both options also take their value after an equals sign. A timeout of 0 is a value that was
    // given, so the optional is set and holds 0.
    line = parseClientCommandLine({"--instance=lab", "wait", "--timeout=0"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.instance, "lab");
    EXPECT_EQ(line.invocation.timeout->count(), 0);

    // After "--" even option-like words are arguments.
    line = parseClientCommandLine({"event", "1", "--", "--json", "-7"});
    ASSERT_EQ(line.error, "");
    EXPECT_FALSE(line.invocation.json);
    EXPECT_EQ(line.invocation.text, "--json");
    EXPECT_EQ(line.invocation.params, Numbers{-7});

    // A key list may be empty, so this is no usage error. The line also shows the defaults:
    // instance "default" and no JSON.
    line = parseClientCommandLine({"get-config"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.instance, "default");
    EXPECT_FALSE(line.invocation.json);
}

TEST(ClientCommandLineTest, HelpOnTheToolAndOnEachCommand) {
    struct Case {
        Args args;
        // Empty when the help asked for is on the tool as a whole.
        std::optional<ClientCommand> topic;
    };
    const Case cases[] = {
            {{"--help"}, std::nullopt},
            {{"-h"}, std::nullopt},
            {{"help"}, std::nullopt},
            {{"help", "get-config"}, ClientCommand::kGetConfig},
            {{"get-config", "--help"}, ClientCommand::kGetConfig},
            // Help wins over arguments that would be wrong.
            {{"set-config", "notanumber", "-h"}, ClientCommand::kSetConfig},
            {{"--help", "wait", "--timeout", "x"}, ClientCommand::kWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ClientCommandLine line = parseClientCommandLine(c.args);
        // The help cases must parse without an error, even where the other arguments are bad, such
        // as "notanumber" for a code.
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.invocation.command, ClientCommand::kHelp);
        EXPECT_EQ(line.invocation.helpTopic, c.topic);
    }
    for (ClientCommand command :
         {ClientCommand::kEvent, ClientCommand::kGetConfig, ClientCommand::kSetConfig,
          ClientCommand::kVersion, ClientCommand::kHash, ClientCommand::kDump, ClientCommand::kWait,
          ClientCommand::kList, ClientCommand::kHelp}) {
        const std::string name(commandName(command));
        SCOPED_TRACE(name);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test and not a search through the whole help text.
        EXPECT_EQ(commandHelp(command).rfind("usage: orbatune [OPTIONS] " + name, 0), 0u);
        // The two leading spaces tie the match to an indented entry in the tool's help, so the
        // name occurring within some other word is not enough.
        EXPECT_NE(clientHelp().find("  " + name), std::string::npos);
    }
}

TEST(ClientCommandLineTest, UsageErrorsSayWhatIsWrong) {
    struct Case {
        Args args;
        const char* error;
    };
    // The wording is compared in full, so a changed usage line or message must be changed here
    // too. A pair is split at its first equals sign: "5=6=7" has the key 5 and the value "6=7",
    // which is then refused as a number. 4294967296 is 2 to the power of 32 and must be refused,
    // not wrapped round to 0. A bad timeout is refused for "version" just as for "wait".
    const Case cases[] = {
            {{}, "no command given"},
            {{"--json"}, "no command given"},
            {{"frobnicate"}, "unknown command 'frobnicate'"},
            {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
            {{"help", "a", "b"}, "wrong arguments; usage: orbatune help [COMMAND]"},
            {{"--verbose", "list"}, "unknown option --verbose"},
            {{"--json=yes", "list"}, "unknown option --json=yes"},
            {{"list", "--instance"}, "--instance needs a value"},
            {{"--instance", "", "list"}, "the instance name is empty"},
            {{"event", "1"}, "wrong arguments; usage: orbatune event CODE TEXT [PARAM...]"},
            {{"event", "12abc", "t"}, "CODE: '12abc' is not a number"},
            {{"event", "1", "t", "99999999999"},
             "PARAM: '99999999999' is out of range (-2147483648 to 2147483647)"},
            {{"get-config", "1", "2x"}, "KEY: '2x' is not a number"},
            {{"set-config"}, "wrong arguments; usage: orbatune set-config CODE [KEY=VALUE...]"},
            {{"set-config", "1", "5"}, "'5' is not KEY=VALUE"},
            {{"set-config", "1", "=5"}, "KEY: '' is not a number"},
            {{"set-config", "1", "5="}, "VALUE: '' is not a number"},
            {{"set-config", "1", "5=6=7"}, "VALUE: '6=7' is not a number"},
            {{"set-config", "1", "5=4294967296"},
             "VALUE: '4294967296' is out of range (-2147483648 to 2147483647)"},
            {{"version", "extra"}, "wrong arguments; usage: orbatune version"},
            {{"list", "1"}, "wrong arguments; usage: orbatune list"},
            {{"wait", "--timeout"}, "--timeout needs a value"},
            {{"wait", "--timeout", "soon"},
             "--timeout: 'soon' is not a number of seconds (such as 5 or 0.25)"},
            {{"wait", "--timeout", "-1"},
             "--timeout: '-1' is not a number of seconds (such as 5 or 0.25)"},
            {{"version", "--timeout", "1.0001"},
             "--timeout: '1.0001' has more than three decimals"},
            {{"list", "--all"}, "--all applies to dump only"},
            {{"list", "--registry"}, "--registry needs a value"},
            {{"--registry=", "list"}, "--registry: the directory name is empty"},
            {{"--version=1"}, "unknown option --version=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The error alone is compared; what the invocation holds after an error is the matter of
        // the last two tests.
        EXPECT_EQ(parseClientCommandLine(c.args).error, c.error);
    }
}

TEST(ClientCommandLineTest, TheOptionsEveryCommandTakes) {
    // --timeout bounds any command, not only wait.
    ClientCommandLine line = parseClientCommandLine({"--timeout", "0.25", "get-config", "1"});
    ASSERT_EQ(line.error, "");
    // Stops the test when the timeout is unset, because the next line reads through the optional.
    ASSERT_TRUE(line.invocation.timeout.has_value());
    EXPECT_EQ(line.invocation.timeout->count(), 250);

    line = parseClientCommandLine({"list", "--registry", "/tmp/r"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.registry, std::optional<std::string>("/tmp/r"));
    line = parseClientCommandLine({"list"});
    // An unset registry tells the caller that no directory was named, while an empty name is
    // refused as a usage error.
    EXPECT_FALSE(line.invocation.registry.has_value());

    // --version needs no command and ignores one.
    for (const Args& args :
         {Args{"--version"}, Args{"--json", "--version"}, Args{"dump", "--version"}}) {
        SCOPED_TRACE(joined(args));
        line = parseClientCommandLine(args);
        ASSERT_EQ(line.error, "");
        EXPECT_TRUE(line.invocation.toolVersion);
    }
}

TEST(ClientCommandLineTest, DumpPassesItsArgumentsOn) {
    // The instance option is taken out from between the dump arguments; "configs" and "events" are
    // passed on in order.
    ClientCommandLine line = parseClientCommandLine({"dump", "configs", "-i", "lab", "events"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.invocation.dumpArgs, (Args{"configs", "events"}));
    EXPECT_FALSE(line.invocation.dumpAll);

    // Before "--" the word "--all" is the tool's own option. After it, "--verbose" goes to the
    // dump unchanged, though it would be refused as an unknown option further left.
    line = parseClientCommandLine({"dump", "--all", "--", "--verbose", "-3"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.invocation.dumpAll);
    EXPECT_EQ(line.invocation.dumpArgs, (Args{"--verbose", "-3"}));
}

TEST(ClientCommandLineTest, AUsageErrorStillTellsWhetherJsonWasAskedFor) {
    // The key "x" is refused, but the flag read before it must survive, so that the caller can
    // still choose the form in which to report the error.
    const ClientCommandLine line = parseClientCommandLine({"--json", "get-config", "x"});
    EXPECT_FALSE(line.error.empty());
    EXPECT_TRUE(line.invocation.json);
}

TEST(ClientCommandLineTest, AUsageErrorNamesTheCommandAndInstanceWhenKnown) {
    struct Case {
        Args args;
        // Empty when no command could be recognised, either because the word is unknown or because
        // none was given.
        std::optional<ClientCommand> command;
        const char* instance;
    };
    // In the third case the empty instance name is the error, yet parsing goes on and the later
    // "-i lab" sets the instance.
    const Case cases[] = {
            {{"-i", "lab", "get-config", "x"}, ClientCommand::kGetConfig, "lab"},
            // An option error comes first, yet the command after it is named.
            {{"--bogus", "set-config", "1"}, ClientCommand::kSetConfig, "default"},
            {{"--instance", "", "-i", "lab", "version"}, ClientCommand::kVersion, "lab"},
            {{"frobnicate"}, std::nullopt, "default"},
            {{"-i", "lab"}, std::nullopt, "lab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ClientCommandLine line = parseClientCommandLine(c.args);
        EXPECT_FALSE(line.error.empty());
        // The invocation's command has a meaning after an error only when this flag is set, so the
        // command is compared just in that case.
        EXPECT_EQ(line.commandKnown, c.command.has_value());
        if (c.command) {
            EXPECT_EQ(line.invocation.command, *c.command);
        }
        EXPECT_EQ(line.invocation.instance, c.instance);
    }
}

}  // namespace
}  // namespace orbatune::tools
