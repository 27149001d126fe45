/*
 * Turns the arguments of `orbatune` into a ClientInvocation and builds the help texts. One table,
 * kCommands, ties each command to its name, synopsis and help, and serves lookup, usage errors and
 * help output alike. A Parser first walks all the arguments, parting options from positional ones,
 * then takes the first positional as the command and checks the rest by that command's rules.
 * Usage errors are not thrown but kept as text in ClientCommandLine::error, where the first one
 * wins.
 */
#include "ClientCommandLine.h"

#include <iterator>

#include "NumberParser.h"

namespace orbatune::tools {
namespace {

// One row of the command table. The views point at string literals, so commandName can hand one
// out for the whole run. `synopsis` also appears in the wrong-arguments error; `help` has to end
// in a newline, since commandHelp adds none after it.
struct CommandInfo {
    ClientCommand command;
    std::string_view name;
    std::string_view synopsis;
    std::string_view help;
};

// Row order is the order of the command list in clientHelp. The kHelp row has to stay last,
// because infoFor falls back to the last row, and a ClientCommand without a row would be answered
// with the one for help.
constexpr CommandInfo kCommands[] = {
        {ClientCommand::kEvent, "event", "event CODE TEXT [PARAM...]",
         "Sends tarvoEvent(CODE, TEXT, [PARAM...]), a one-way call: it returns once\n"
         "the call is sent, and the service's answer is not known. Put \"--\" before\n"
         "a TEXT that starts with '-'.\n"},
        {ClientCommand::kGetConfig, "get-config", "get-config [KEY...]",
         "Calls tarvoGetConfig([KEY...]) and prints the returned StatusAidl code and\n"
         "the returned ConfigsAidl values, one per key. The example service answers\n"
         "with a service-specific error when a key is not set.\n"},
        {ClientCommand::kSetConfig, "set-config", "set-config CODE [KEY=VALUE...]",
         "Sends tarvoSetConfig(CODE, [KEY...], [VALUE...]), a one-way call: the keys\n"
         "go as the first list and the values, in the same order, as the second.\n"},
        {ClientCommand::kVersion, "version", "version",
         "Prints the interface version the service was built with.\n"},
        {ClientCommand::kHash, "hash", "hash",
         "Prints the interface hash the service was built with.\n"},
        {ClientCommand::kDump, "dump", "dump [--all] [ARG...]",
         "Prints what the service writes when asked to dump its state, passing it\n"
         "the ARGs (put \"--\" before an ARG that starts with '-'). The example\n"
         "service takes \"configs\" or \"events\" to dump only those. With --all,\n"
         "dumps every service of the registry that answers, whatever its\n"
         "interface, each under a line \"== NAME\".\n"},
        {ClientCommand::kWait, "wait", "wait [--timeout S]",
         "Waits until the instance is registered and answers. Without --timeout it\n"
         "waits without limit; with it, it gives up after S seconds (decimals\n"
         "allowed): with exit status 3 when nothing appeared, 6 when the instance\n"
         "is registered but did not answer. An instance of another interface is\n"
         "reported at once, with exit status 3.\n"},
        {ClientCommand::kList, "list", "list",
         "Lists the service instances that are registered: those that answer, each\n"
         "with the interface it serves, then those that do not, marked\n"
         "\"(not responding)\". The binder NDK tells a remote object's interface only\n"
         "by matching it against an interface the client knows, so an instance of\n"
         "another interface than this client's shows as \"unknown\".\n"},
        {ClientCommand::kTrace, "trace", "trace FILE",
         "Summarises a transaction trace that the binder runtime wrote (run a\n"
         "program with BINDER_HOST_TRACE=FILE; text or JSON lines): the calls per\n"
         "direction, operation and interface, their latency percentiles (p50, p90,\n"
         "p99, max) and how many failed, the failed calls by status, and the lines\n"
         "that could not be read. Operations of ITarvoAidlInterface are shown by\n"
         "name, others by code. Needs no service. See docs/tracing.md.\n"},
        {ClientCommand::kHelp, "help", "help [COMMAND]",
         "Prints the help on the tool, or on COMMAND.\n"},
};

// Matches the whole name, case included, so "get" does not find "get-config". Null means an
// unknown command, which the callers turn into a usage error; any other result points into
// kCommands and is not to be freed.
const CommandInfo* findCommand(std::string_view name) {
    for (const CommandInfo& info : kCommands) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

const CommandInfo& infoFor(ClientCommand command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) return info;
    }
    return kCommands[std::size(kCommands) - 1];
}

// A negative number is an argument, not an option.
bool looksLikeOption(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    // Only the character after the dash decides: "-5" and "-0x10" are arguments, while "-i",
    // "--json" and the separator "--" count as options, which is how parse gets to see the
    // separator.
    return !(arg[1] >= '0' && arg[1] <= '9');
}

// Fills one ClientCommandLine in place. It holds references into the caller's object, which has to
// outlive it; `inv_` is the `invocation` inside `result_`.
class Parser {
  public:
    explicit Parser(ClientCommandLine& result) : result_(result), inv_(result.invocation) {}

    // The loop reads options wherever they stand and only collects the positionals. Checks that
    // depend on the command wait until after it, because an option may come before the command, as
    // in "--all dump".
    void parse(const std::vector<std::string>& args) {
        std::vector<std::string> positional;
        bool help = false;
        bool sawTimeout = false;
        bool sawAll = false;
        std::string timeoutText;
        bool optionsEnded = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // Once "--" has been seen, everything is positional, even "--json" or a second "--".
            if (optionsEnded || !looksLikeOption(arg)) {
                positional.push_back(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            std::string name = arg;
            std::optional<std::string> attached;
            const size_t equals = arg.find('=');
            // Only long options can carry an attached value: "--timeout=2.5" splits at the first
            // '=' into "--timeout" and "2.5". "-i=x" is left whole and ends up as an unknown
            // option.
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
            // An attached value wins, even an empty one; otherwise the next argument is consumed
            // as it stands, even if it starts with '-'. Advancing `i`, captured by reference,
            // keeps the loop from reading that value again. On failure the error is already
            // recorded, so callers just move on.
            const auto takeValue = [&]() -> std::optional<std::string> {
                if (attached) return attached;
                if (i + 1 < args.size()) return args[++i];
                fail(name + " needs a value");
                return std::nullopt;
            };
            // Flags require that no value is attached, so "--json=1" falls through to the
            // unknown-option branch.
            if (name == "--json" && !attached) {
                inv_.json = true;
            } else if ((name == "--help" || name == "-h") && !attached) {
                help = true;
            } else if (name == "--version" && !attached) {
                inv_.toolVersion = true;
            } else if (name == "--all" && !attached) {
                sawAll = true;
            } else if (name == "--instance" || name == "-i") {
                const std::optional<std::string> value = takeValue();
                if (!value) continue;
                if (value->empty()) {
                    fail("the instance name is empty");
                    continue;
                }
                inv_.instance = *value;
            } else if (name == "--registry") {
                const std::optional<std::string> value = takeValue();
                if (!value) continue;
                if (value->empty()) {
                    fail("--registry: the directory name is empty");
                    continue;
                }
                inv_.registry = *value;
            } else if (name == "--timeout") {
                const std::optional<std::string> value = takeValue();
                if (!value) continue;
                // The text is parsed only after the loop, when the command is known and can be
                // named with the error. If the option is repeated, the last text counts.
                sawTimeout = true;
                timeoutText = *value;
            } else {
                // Parsing goes on only to learn the command, which a usage
                // error names; the first error stays the one reported.
                fail("unknown option " + arg);
            }
        }

        // The tool's version needs no command, so this comes before the check for one, and
        // positionals are ignored. After an error the code carries on instead, to find the command
        // for the report.
        if (inv_.toolVersion && result_.error.empty()) return;

        if (positional.empty()) {
            if (help) return;  // help on the tool itself
            return fail("no command given");
        }
        const CommandInfo* info = findCommand(positional[0]);
        if (info == nullptr) return fail("unknown command '" + positional[0] + "'");
        // "event --help" ends here with helpTopic set and `command` left at its default, kHelp.
        // The arguments are not checked, so CODE and TEXT may be absent.
        if (help && result_.error.empty()) {
            inv_.helpTopic = info->command;
            return;
        }
        inv_.command = info->command;
        // Set before the remaining checks, so that an error found from here on, or one left from
        // the loop, still names its command.
        result_.commandKnown = true;
        if (!result_.error.empty()) return;
        if (sawAll && info->command != ClientCommand::kDump) {
            return fail("--all applies to dump only");
        }
        inv_.dumpAll = sawAll;
        if (sawTimeout) {
            std::string error;
            inv_.timeout = parseSeconds(timeoutText, &error);
            if (!inv_.timeout) return fail("--timeout: " + error);
        }
        parseArguments(*info, std::vector<std::string>(positional.begin() + 1, positional.end()));
    }

  private:
    // Keeps the first message and ignores later ones, so a second call does no harm. It does not
    // stop the parse; the caller has to return or continue itself.
    void fail(std::string message) {
        if (result_.error.empty()) result_.error = std::move(message);
    }

    // Leaves `*out` untouched on failure and records a message led by `what`, so a bad key reads
    // "KEY: " followed by parseInt32's reason.
    bool number(const std::string& text, std::string_view what, int32_t* out) {
        std::string error;
        const std::optional<int32_t> value = parseInt32(text, &error);
        if (!value) {
            fail(std::string(what) + ": " + error);
            return false;
        }
        *out = *value;
        return true;
    }

    // Converts texts[from] onward and stops at the first bad one. Values before it are already in
    // `out` by then, so a partly filled list always comes with a recorded error.
    bool numbers(const std::vector<std::string>& texts, size_t from, std::string_view what,
                 std::vector<int32_t>* out) {
        for (size_t i = from; i < texts.size(); ++i) {
            int32_t value = 0;
            if (!number(texts[i], what, &value)) return false;
            out->push_back(value);
        }
        return true;
    }

    void wrongCount(const CommandInfo& info) {
        fail("wrong arguments; usage: orbatune " + std::string(info.synopsis));
    }

    // `args` no longer holds the command name. A failure shows only in the recorded error, not in
    // a return value. There is no default label, so a compiler that warns about unhandled
    // enumerators can point at a command without a case.
    void parseArguments(const CommandInfo& info, const std::vector<std::string>& args) {
        switch (info.command) {
            case ClientCommand::kEvent:
                // CODE and TEXT are required, the rest are parameters: "event 7 hi 1 2" gives code
                // 7, text "hi" and params {1, 2}.
                if (args.size() < 2) return wrongCount(info);
                if (!number(args[0], "CODE", &inv_.code)) return;
                inv_.text = args[1];
                numbers(args, 2, "PARAM", &inv_.params);
                return;
            case ClientCommand::kGetConfig:
                numbers(args, 0, "KEY", &inv_.keys);
                return;
            case ClientCommand::kSetConfig:
                if (args.empty()) return wrongCount(info);
                if (!number(args[0], "CODE", &inv_.code)) return;
                for (size_t i = 1; i < args.size(); ++i) {
                    // "-5=0x10" arrives as a positional because a digit follows the dash; the
                    // first '=' splits it into key -5 and value 16.
                    const size_t equals = args[i].find('=');
                    if (equals == std::string::npos) {
                        return fail("'" + args[i] + "' is not KEY=VALUE");
                    }
                    int32_t key = 0;
                    int32_t value = 0;
                    if (!number(args[i].substr(0, equals), "KEY", &key)) return;
                    if (!number(args[i].substr(equals + 1), "VALUE", &value)) return;
                    // Both numbers are parsed before either is stored, which keeps `keys` and
                    // `values` the same length, with each value at its key's index.
                    inv_.keys.push_back(key);
                    inv_.values.push_back(value);
                }
                return;
            case ClientCommand::kTrace:
                if (args.size() != 1 || args[0].empty()) return wrongCount(info);
                inv_.traceFile = args[0];
                return;
            case ClientCommand::kHelp:
                if (args.size() > 1) return wrongCount(info);
                if (args.size() == 1) {
                    const CommandInfo* topic = findCommand(args[0]);
                    if (topic == nullptr) return fail("unknown command '" + args[0] + "'");
                    inv_.helpTopic = topic->command;
                }
                return;
            case ClientCommand::kDump:
                inv_.dumpArgs = args;
                return;
            case ClientCommand::kVersion:
            case ClientCommand::kHash:
            case ClientCommand::kWait:
            case ClientCommand::kList:
                // The limit for "wait" comes through --timeout, so "wait 5" is an error here.
                if (!args.empty()) return wrongCount(info);
                return;
        }
    }

    ClientCommandLine& result_;
    ClientInvocation& inv_;
};

}  // namespace

ClientCommandLine parseClientCommandLine(const std::vector<std::string>& args) {
    ClientCommandLine result;
    Parser(result).parse(args);
    return result;
}

std::string_view commandName(ClientCommand command) {
    return infoFor(command).name;
}

std::string clientHelp() {
    std::string help =
            "usage: orbatune [OPTIONS] COMMAND [ARGUMENTS...]\n"
            "\n"
            "Calls a service of vendor.zorvik.hardware.orbatune.ITarvoAidlInterface and\n"
            "prints the result.\n"
            "\n"
            "Commands:\n";
    for (const CommandInfo& info : kCommands) {
        help += "  " + std::string(info.synopsis) + "\n";
    }
    // Unlike the command list above, which follows the table, this is fixed text: a change to the
    // options in Parser or to the values of ExitCode has to be carried over by hand.
    help += "\n"
            "Options (anywhere before \"--\"):\n"
            "  -i, --instance NAME  the service vendor.zorvik.hardware.orbatune.\n"
            "                       ITarvoAidlInterface/NAME (default: default); a NAME\n"
            "                       with '/' is the whole registered name\n"
            "  --json               print the result, or the error, as one JSON object\n"
            "                       on standard output\n"
            "  --registry DIR       the registry directory services are published in;\n"
            "                       wins over BINDER_HOST_REGISTRY\n"
            "  --timeout S          give up after S seconds (decimals allowed): wait\n"
            "                       stops waiting; any other command ends with exit\n"
            "                       status 9 when the lookup and the call together\n"
            "                       take longer, as the binder NDK has no per-call\n"
            "                       timeout\n"
            "  -h, --help           this help, or the help on COMMAND\n"
            "  --version            the version of this tool and of the interface it\n"
            "                       was built with\n"
            "\n"
            "Numbers are 32-bit signed: decimal or 0x-prefixed hexadecimal, with an\n"
            "optional '-'. Anything else, or a number out of range, is a usage error.\n"
            "\n"
            "Exit status:\n"
            "  0  success\n"
            "  1  the service refused the call (an exception or service-specific error)\n"
            "  2  usage error; nothing was called\n"
            "  3  no such service, or one of another interface (wait: none appeared\n"
            "     in time)\n"
            "  4  the service died during the call\n"
            "  5  the call failed in the binder runtime (status shown)\n"
            "  6  the service is registered but not responding (no handshake in 5 s;\n"
            "     wait: within its timeout)\n"
            "  7  the registry directory, or who serves in it, is refused (reason shown)\n"
            "  8  the output could not be written (a full disk, a closed descriptor)\n"
            "  9  no answer within --timeout\n"
            "\n"
            "Environment:\n"
            "  BINDER_HOST_REGISTRY  the registry directory services are published in\n"
            "                        (--registry wins over it)\n"
            "  BINDER_HOST_TRACE     a file (or \"stderr\") to trace every transaction to\n"
            "  BINDER_HOST_LOG       the runtime's log: quiet, error, warn (default),\n"
            "                        info, debug\n"
            "\n"
            "Run 'orbatune help COMMAND' for the help on one command.\n";
    return help;
}

std::string commandHelp(ClientCommand command) {
    // The help text brings its own final newline; the two added here end the usage line and leave
    // a blank one.
    const CommandInfo& info = infoFor(command);
    return "usage: orbatune [OPTIONS] " + std::string(info.synopsis) + "\n\n" +
           std::string(info.help);
}

}  // namespace orbatune::tools
