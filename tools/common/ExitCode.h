// The exit statuses of the command-line client, one per kind of outcome so
// that scripts can tell them apart.
#pragma once

namespace orbatune::tools {

enum class ExitCode : int {
    kOk = 0,
    kRefused = 1,          // the service answered the call with an error status
    kUsage = 2,            // the command line is wrong; nothing was called
    kNotFound = 3,         // no service under the name (or none appeared in time)
    kDied = 4,             // the service went away during the call
    kFailed = 5,           // the call failed in the runtime for another reason
    kNotResponding = 6,    // a service holds the name but does not answer its handshake
    kRegistryRefused = 7,  // the registry directory, or who serves in it, is not trusted
    kOutputFailed = 8,     // the result could not be written to standard output
    kTimedOut = 9,         // no answer within --timeout
};

inline int exitStatus(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace orbatune::tools
