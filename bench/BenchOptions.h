#pragma once

namespace orbatune::bench {

// How long the batch figures run. The smoke pass shrinks every fixed batch
// (one-way bursts, the million-call memory run) so that one short pass of each
// benchmark fits in a CI job; the figures it prints then mean nothing.
enum class RunLength { kFull, kQuick };

// Set once by main before any benchmark runs.
void setRunLength(RunLength length);
RunLength runLength();

// `full` in a full run, `quick` in a smoke pass.
long scaledCount(long full, long quick);

}  // namespace orbatune::bench
