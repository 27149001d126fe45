#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace orbatune::bench {

// Readings of this process for the memory, wake-up, CPU and allocation
// figures.

// Resident size of this process, in KiB (from /proc/self/statm); -1 when it
// cannot be read.
int64_t residentKiB();

// The anonymous part of it, in KiB (RssAnon in /proc/self/status): heap,
// stacks and other private memory, where a leak shows. The rest of the
// resident size is pages of mapped files (the libraries' code), which the
// kernel maps in and drops with the page cache whatever the process does.
int64_t anonymousResidentKiB();

// Bytes the C allocator has handed out and not had back, mapped chunks
// included.
int64_t heapBytesInUse();

// Open file descriptors of this process; -1 when /proc cannot be read.
int64_t openDescriptors();

// Threads of this process; -1 when /proc cannot be read.
int64_t threadCount();

// Voluntary context switches of all threads of this process so far: each is
// a thread that blocked and had to be woken again. Preemption by other load
// on the machine is not counted.
int64_t blockingWaits();

// CPU time all threads of this process have used so far, user and system,
// in nanoseconds.
int64_t processCpuNanoseconds();

// What one side of a figure spent over a stretch of calls: the difference
// of two readings. A field below zero is unknown.
struct SideCosts {
    int64_t blockingWaits = -1;
    int64_t cpuNanoseconds = -1;
    int64_t allocations = -1;
};

// A reading of this process (blocking waits, CPU time, heap allocations).
SideCosts thisProcessCosts();

// `after` - `before`, field by field; unknown where either is.
SideCosts costsBetween(const SideCosts& before, const SideCosts& after);

// The sum of two stretches, field by field; unknown where either is.
SideCosts costsPlus(const SideCosts& a, const SideCosts& b);

// Publishes each known field of both sides per call, as the counters
// <prefix>wakeups_per_call_{client,server}, <prefix>cpu_ns_per_call_{client,
// server} and <prefix>allocs_per_call_{client,server}.
void publishPerCall(benchmark::State& state, const SideCosts& client, const SideCosts& server,
                    int64_t calls, const std::string& prefix = "");

}  // namespace orbatune::bench
