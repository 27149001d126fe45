#pragma once

// Registration of the suite, section by section. main registers them in the
// order that puts every floor right before the figures divided by it.
namespace orbatune::bench {

// Floors.
void registerDirectCallFloor();
void registerPingPongFloor(int bytes);
void registerOneWayFloor();
void registerThreadedPingPongFloor();

// Figures in one process.
void registerInProcessFigures();

// Figures across processes.
void registerCrossProcessRoundTrip(int listLength);
void registerCrossProcessOneWay();
void registerCrossProcessThreaded();

// Memory.
void registerMemoryFigures();

}  // namespace orbatune::bench
