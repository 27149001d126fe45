// `orbatune trace FILE`: the summary of a transaction trace file.
#pragma once

#include <cstdio>

#include "ClientCommandLine.h"
#include "ExitCode.h"

namespace orbatune::tools {

// Reads `invocation.traceFile` and prints its summary on `out` (text, or
// with --json one JSON object). A file that cannot be read gives kFailed,
// described on `err` (and on `out` with --json); malformed lines are
// counted in the summary, not failures.
ExitCode runTraceCommand(const ClientInvocation& invocation, std::FILE* out, std::FILE* err);

}  // namespace orbatune::tools
