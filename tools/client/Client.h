// What `orbatune` does with a parsed command line: looks the service up,
// makes the call, and prints the result or the failure.
#pragma once

#include <cstdio>

#include "ClientCommandLine.h"
#include "ExitCode.h"

namespace orbatune::tools {

// Runs `invocation`. The result goes to `out`: text for a person, or with
// --json one JSON object on one line. Failures are described on `err`, and
// with --json also written to `out` as {"error": {...}}.
ExitCode runClient(const ClientInvocation& invocation, std::FILE* out, std::FILE* err);

// Reports a command line that could not be parsed, in the same two forms.
ExitCode reportUsageError(const ClientCommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace orbatune::tools
