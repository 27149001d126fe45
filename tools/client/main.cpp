// orbatune: calls a service of ITarvoAidlInterface from a shell.

#include <cstdio>
#include <string>
#include <vector>

#include "Client.h"
#include "ClientCommandLine.h"
#include "OutputStream.h"

int main(int argc, char** argv) {
    const orbatune::tools::ClientCommandLine line = orbatune::tools::parseClientCommandLine(
            std::vector<std::string>(argv + 1, argv + argc));
    orbatune::tools::ExitCode exit =
            line.error.empty() ? orbatune::tools::runClient(line.invocation, stdout, stderr)
                               : orbatune::tools::reportUsageError(line, stdout, stderr);
    // Output that never reached its file is a failure, whatever the command
    // did: a script reading it would otherwise take a lost result for one.
    const std::string outputFailure = orbatune::tools::closeOutput(stdout);
    if (!outputFailure.empty()) {
        std::fprintf(stderr, "orbatune: cannot write the output: %s\n", outputFailure.c_str());
        if (exit == orbatune::tools::ExitCode::kOk) exit = orbatune::tools::ExitCode::kOutputFailed;
    }
    return orbatune::tools::exitStatus(exit);
}
