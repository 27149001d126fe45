// The command line of `orbatune-service`, the example service: parsing into
// its options, and the help text that documents the service's behaviour.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ServiceName.h"

namespace orbatune::tools {

// How much the service writes to standard error.
enum class Verbosity {
    kQuiet = 0,    // start, stop and refused calls only
    kCalls = 1,    // one line per call
    kDetails = 2,  // one line per call with all its arguments
};

struct ServiceOptions {
    std::string instance{kDefaultInstance};
    // Threads serving calls, the joining main thread included.
    uint32_t threads = 4;
    Verbosity verbosity = Verbosity::kCalls;
    // How long tarvoGetConfig waits before it answers: lets a person watch a
    // slow call, a client's timeout, or a service dying under a call.
    std::chrono::milliseconds replyDelay{0};
    bool help = false;
    bool version = false;  // --version: print the version and exit
    bool json = false;     // --json: the version as JSON
    // --registry: the registry directory, in place of BINDER_HOST_REGISTRY.
    std::string registry;
};

inline constexpr uint32_t kMaxServiceThreads = 64;

struct ServiceCommandLine {
    ServiceOptions options;
    std::string error;  // empty when the command line is good
};

// Parses the arguments after the program name.
ServiceCommandLine parseServiceCommandLine(const std::vector<std::string>& args);

std::string serviceHelp();

}  // namespace orbatune::tools
