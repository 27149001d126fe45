#pragma once

#include "Placement.h"

// Registration of the suite, section by section. main registers only the
// placements the chosen CPUs fit.
namespace orbatune::bench {

// Whether a figure across processes turns the caller's spin before it
// blocks for a reply off (BINDER_HOST_CALLER_SPIN=off) or leaves it as this
// process's environment has it (unset: the runtime's adaptive default).
enum class CallerSpin { kAsConfigured, kOff };

// Floors (those of the single-thread figures across processes are measured
// inside them).
void registerDirectCallFloor();
void registerThreadedPingPongFloor();

// Figures in one process, pinned to one CPU.
void registerInProcessFigures();

// Figures across processes.
// A round trip of `listLength` values each way, beside the raw ping-pong of
// `floorBytes` bytes.
void registerCrossProcessRoundTrip(Placement placement, CallerSpin spin, int listLength,
                                   int floorBytes);
void registerCrossProcessOneWay(Placement placement);
void registerCrossProcessThreaded();

// Memory.
void registerMemoryFigures();

}  // namespace orbatune::bench
