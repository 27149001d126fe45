/*
 * Turns the service's argument list into options in one pass from left to right, and builds the
 * help text. Each argument is split into a name and an optional attached value, then matched by
 * name in one chain of branches; an option that needs a value fetches it through takeValue, which
 * may consume the next argument. The first bad argument ends the pass with the error set, while
 * the options keep what was stored up to then, so the error has to be looked at before the options
 * are used. When an option is repeated, the later one wins.
 */
#include "ServiceCommandLine.h"

#include <optional>

#include "ConfigStore.h"
#include "EventLog.h"
#include "NumberParser.h"

namespace orbatune::tools {

ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& args) {
    ServiceCommandLine result;
    ServiceOptions& options = result.options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // Tells "no value attached" from "an empty value attached": "--instance=" holds an empty
        // string here and is refused as an empty name, not as a missing value.
        std::optional<std::string> attached;
        const size_t equals = name.find('=');
        // Only long options are split, and at the first '=': "--instance=a=b" gives the value
        // "a=b", while "-i=x" stays whole and ends as an unknown argument.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            attached = name.substr(equals + 1);
            name.resize(equals);
        }
        // Works by reference because it moves the loop's index past the argument it takes and sets
        // the error when there is none, so a caller only has to return the result. The next
        // argument is taken even if it starts with '-': "--instance --json" names the instance
        // "--json".
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (attached) return attached;
            if (i + 1 < args.size()) return args[++i];
            result.error = name + " needs a value";
            return std::nullopt;
        };
        // Fresh for each argument. The number parsers write their reason here and the branch puts
        // the option's name in front: "--threads: '0' is out of range (1 to 64)".
        std::string error;
        // With a value attached, as in "--help=x", this test fails and the argument falls through
        // to the unknown one at the end of the chain.
        if ((name == "--help" || name == "-h") && !attached) {
            options.help = true;
        } else if (name == "--version" && !attached) {
            options.version = true;
        } else if (name == "--json" && !attached) {
            options.json = true;
        } else if (name == "--registry") {
            const std::optional<std::string> value = takeValue();
            if (!value) return result;
            // Refusing an empty name lets an empty options.registry after a good parse mean that
            // the option was not given.
            if (value->empty()) {
                result.error = "--registry: the directory name is empty";
                return result;
            }
            options.registry = *value;
        } else if (name == "-q" || name == "--quiet") {
            // The quiet, verbose and --verbosity options all write this one field, so the last of
            // them on the command line decides.
            options.verbosity = Verbosity::kQuiet;
        } else if (name == "-v" || name == "--verbose") {
            options.verbosity = Verbosity::kDetails;
        } else if (name == "--verbosity") {
            const std::optional<std::string> value = takeValue();
            if (!value) return result;
            const std::optional<int32_t> level = parseInt32InRange(*value, 0, 2, &error);
            if (!level) {
                result.error = "--verbosity: " + error;
                return result;
            }
            // The range 0 to 2 matches the values of the enumerators, so the cast yields a named
            // one. A new level needs the bound above raised as well.
            options.verbosity = static_cast<Verbosity>(*level);
        } else if (name == "--instance" || name == "-i") {
            const std::optional<std::string> value = takeValue();
            if (!value) return result;
            if (value->empty()) {
                result.error = "the instance name is empty";
                return result;
            }
            options.instance = *value;
        } else if (name == "--threads") {
            const std::optional<std::string> value = takeValue();
            if (!value) return result;
            // The parser works on signed numbers, hence the cast of the limit. The lower bound of
            // 1 means the cast back to unsigned below cannot change the value.
            const std::optional<int32_t> threads =
                    parseInt32InRange(*value, 1, static_cast<int32_t>(kMaxServiceThreads), &error);
            if (!threads) {
                result.error = "--threads: " + error;
                return result;
            }
            options.threads = static_cast<uint32_t>(*threads);
        } else if (name == "--reply-delay") {
            const std::optional<std::string> value = takeValue();
            if (!value) return result;
            // "0.25" arrives as 250 milliseconds. The parser takes no sign and stops at
            // kMaxSeconds, so the delay is between zero and one day.
            const std::optional<std::chrono::milliseconds> delay = parseSeconds(*value, &error);
            if (!delay) {
                result.error = "--reply-delay: " + error;
                return result;
            }
            options.replyDelay = *delay;
        } else {
            // Uses the argument as typed, not the name cut at '=', so "--bogus=3" is shown in
            // full.
            result.error = "unknown argument " + args[i];
            return result;
        }
    }
    // Checked after the loop so that the order does not matter: "--json --version" and "--version
    // --json" both pass. Together with --help, a stray --json is let through.
    if (options.json && !options.version && !options.help) {
        result.error = "--json applies to --version only";
    }
    return result;
}

std::string serviceHelp() {
    // These limits come from the constants of the store and the log, so the text follows when they
    // change. The defaults shown for --instance, --threads and --verbosity are plain text below
    // and have to be edited together with ServiceOptions.
    const std::string capacity = std::to_string(ConfigStore::kDefaultCapacity);
    const std::string lookupKeys = std::to_string(ConfigStore::kMaxLookupKeys);
    const std::string events = std::to_string(EventLog::kDefaultCapacity);
    const std::string textBytes = std::to_string(EventLog::kMaxTextBytes);
    const std::string params = std::to_string(EventLog::kMaxParams);
    // Neighbouring literals are joined by the compiler before any '+' is applied. When a number is
    // inserted, each '+' must have a std::string on one side, since two literals cannot be added.
    return "usage: orbatune-service [OPTIONS]\n"
           "\n"
           "An example service of vendor.zorvik.hardware.orbatune.ITarvoAidlInterface,\n"
           "written as a service on a device is. It registers itself as\n"
           "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/INSTANCE and serves\n"
           "until SIGINT or SIGTERM.\n"
           "\n"
           "What it does:\n"
           "  tarvoSetConfig(code, keys, values)  stores values[i] under keys[i], tagged\n"
           "      with code; a key set again takes the new value. One-way, so a call it\n"
           "      cannot take is logged and dropped whole: lists of unequal length, or\n"
           "      more new keys than fit (at most " +
           capacity +
           " keys are kept).\n"
           "  tarvoGetConfig(keys)  answers the value of each key, in order, and a\n"
           "      StatusAidl whose code is the number of values found. A key that is not\n"
           "      set fails the call with service-specific error 1 (its message names\n"
           "      the key); more than " +
           lookupKeys +
           " keys fail it with EX_ILLEGAL_ARGUMENT.\n"
           "  tarvoEvent(code, text, params)  keeps the event in a log of the last " +
           events +
           ";\n"
           "      each keeps at most " +
           textBytes + " bytes of text and " + params +
           " parameters.\n"
           "  dump [configs|events...]  writes the stored configs and the events kept,\n"
           "      or only the parts named; it names an argument it does not know.\n"
           "  getInterfaceVersion, getInterfaceHash  answered by the interface library.\n"
           "\n"
           "Options:\n"
           "  -i, --instance NAME  the instance name (default: default); a NAME with '/'\n"
           "                       is the whole registered name\n"
           "  --threads N          threads serving calls, 1 to " +
           std::to_string(kMaxServiceThreads) +
           " (default: 4)\n"
           "  --verbosity N        0: start, stop and dropped calls only; 1: one line\n"
           "                       per call (default); 2: each call with its arguments\n"
           "  -q, --quiet          --verbosity 0\n"
           "  -v, --verbose        --verbosity 2\n"
           "  --reply-delay S      wait S seconds before answering tarvoGetConfig, to\n"
           "                       watch a slow call or a service dying under a call\n"
           "  --registry DIR       the registry directory to register in (host runtime\n"
           "                       only); wins over BINDER_HOST_REGISTRY\n"
           "  -h, --help           this help\n"
           "  --version            the version of the service and of the interface it\n"
           "                       was built with; with --json as one JSON object\n"
           "\n"
           "The log goes to standard error. With the host runtime, the registry\n"
           "directory is the one named by --registry, else by BINDER_HOST_REGISTRY,\n"
           "if set.\n"
           "\n"
           "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when it cannot register\n"
           "or stops serving, 2 for a usage error, 8 when --help or --version cannot\n"
           "write its output.\n";
}

}  // namespace orbatune::tools
