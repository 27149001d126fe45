// The command line of `orbatune`, the interface's command-line client:
// parsing into an invocation, and the help texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceName.h"

namespace orbatune::tools {

enum class ClientCommand {
    kHelp,
    kEvent,
    kGetConfig,
    kSetConfig,
    kVersion,
    kHash,
    kDump,
    kWait,
    kList,
    kTrace,
};

struct ClientInvocation {
    ClientCommand command = ClientCommand::kHelp;
    // For kHelp: the command asked about, or nothing for the tool itself.
    std::optional<ClientCommand> helpTopic;
    std::string instance{kDefaultInstance};
    bool json = false;
    int32_t code = 0;             // event, set-config
    std::string text;             // event
    std::vector<int32_t> params;  // event
    std::vector<int32_t> keys;    // get-config, set-config
    std::vector<int32_t> values;  // set-config, one per key
    // wait: how long to wait; any other command: how long the lookup and
    // the call may take together. Nothing means without limit.
    std::optional<std::chrono::milliseconds> timeout;
    // --version: print the tool's own version instead of running a command.
    bool toolVersion = false;
    // --registry: the registry directory, in place of BINDER_HOST_REGISTRY.
    std::optional<std::string> registry;
    std::vector<std::string> dumpArgs;  // dump, passed on to the service
    bool dumpAll = false;               // dump --all: every service of the registry
    std::string traceFile;              // trace
};

struct ClientCommandLine {
    ClientInvocation invocation;
    // Empty when the command line is good; otherwise a one-line reason. The
    // invocation then still says whether --json was asked for, so the error
    // can be reported in the form the caller expects.
    std::string error;
    // Whether the invocation's command was recognised, also when `error` is
    // set: a usage error then names the command it is about.
    bool commandKnown = false;
};

// Parses the arguments after the program name.
ClientCommandLine parseClientCommandLine(const std::vector<std::string>& args);

// "get-config" for kGetConfig, and so on.
std::string_view commandName(ClientCommand command);

// The help on the whole tool, and on one command.
std::string clientHelp();
std::string commandHelp(ClientCommand command);

}  // namespace orbatune::tools
