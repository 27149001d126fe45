// The end of a program's output: whether everything it wrote reached the
// file, so that `orbatune version >/dev/full` fails instead of reporting
// success for output that was lost.
#pragma once

#include <cstdio>
#include <string>

namespace orbatune::tools {

// Flushes and closes `stream` (standard output, at the end of a program).
// Returns an empty string when every byte written to it was written to its
// file, else a one-line reason ("No space left on device"). A stream whose
// descriptor was closed before the program started and that was never
// written to is not an error. `stream` is closed on every path.
[[nodiscard]] std::string closeOutput(std::FILE* stream);

}  // namespace orbatune::tools
