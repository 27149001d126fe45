#pragma once

#include "Placement.h"
#include "ProcessCounters.h"

namespace orbatune::bench {

// What one raw one-way burst took.
struct RawBurst {
    double seconds = 0;
    SideCosts writer;
    SideCosts reader;
};

// The one-way floor: `messages` 64-byte messages written with one write
// each to a forked reader, then the reader's report once it has them all,
// so the time counts delivery and not only queueing. The writer is this
// process, pinned as it is; the reader is pinned to the service's CPUs of
// `placement`. False when the socketpair, the fork or a transfer failed.
bool runRawOneWayBurst(Placement placement, long messages, RawBurst* burst);

}  // namespace orbatune::bench
