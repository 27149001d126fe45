// orbatune: calls a service of ITarvoAidlInterface from a shell.

#include <cstdio>
#include <string>
#include <vector>

#include "Client.h"
#include "ClientCommandLine.h"

int main(int argc, char** argv) {
    const orbatune::tools::ClientCommandLine line = orbatune::tools::parseClientCommandLine(
            std::vector<std::string>(argv + 1, argv + argc));
    const orbatune::tools::ExitCode exit =
            line.error.empty() ? orbatune::tools::runClient(line.invocation, stdout, stderr)
                               : orbatune::tools::reportUsageError(line, stdout, stderr);
    std::fflush(stdout);
    return orbatune::tools::exitStatus(exit);
}
