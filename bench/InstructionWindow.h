#pragma once

namespace orbatune::bench {

// The stretch of a run whose user-space instructions callgrind counts, when
// the binary runs under `valgrind --tool=callgrind`: open() zeroes this
// process's counts, close() writes them to a dump of their own, named
// `name` in the dump's description, which scripts/bench reads and divides by
// the calls made in between. Outside valgrind both do nothing.
void openInstructionWindow();
void closeInstructionWindow(const char* name);

// True when the process runs under valgrind.
bool underValgrind();

}  // namespace orbatune::bench
