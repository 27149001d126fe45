#pragma once

namespace orbatune::bench {

// The instruction-count mode of the suite (--orbatune_instructions=N):
// runs `calls` steady-state calls of each figure whose user-space
// instructions scripts/bench counts under callgrind, each side inside an
// instruction window of its own (InstructionWindow.h):
//   direct-call       the direct-call floor
//   inproc-proxy      tarvoGetConfig(16) through a proxy on a local binder
//   pingpong-client   the raw 64 B ping-pong, near end
//   pingpong-server   ... its echo process
//   xproc-client      tarvoGetConfig(16) across processes, client
//   xproc-service     ... the service's process
//   oneway-client     one-way tarvoEvent across processes, the sends
//   oneway-service    ... the service's runs of them
// with the caller's spin off, so that a side counts the work of a call and
// not how long it waited. Returns the exit status: 0 when every figure ran.
int countInstructions(long calls);

}  // namespace orbatune::bench
