#pragma once

#include "Placement.h"

// Registration of the suite, section by section. main registers them in the
// order that puts every floor right before the figures divided by it, and
// only the placements the chosen CPUs fit.
namespace orbatune::bench {

// Whether a figure across processes turns the caller's spin before it
// blocks for a reply off (BINDER_HOST_CALLER_SPIN=off) or leaves it as this
// process's environment has it (unset: the runtime's adaptive default).
enum class CallerSpin { kAsConfigured, kOff };

// Floors.
void registerDirectCallFloor();
void registerPingPongFloor(Placement placement, int bytes);
void registerOneWayFloor(Placement placement);
void registerThreadedPingPongFloor();

// Figures in one process, pinned to one CPU.
void registerInProcessFigures();

// Figures across processes.
void registerCrossProcessRoundTrip(Placement placement, CallerSpin spin, int listLength);
void registerCrossProcessOneWay(Placement placement);
void registerCrossProcessThreaded();

// Memory.
void registerMemoryFigures();

}  // namespace orbatune::bench
