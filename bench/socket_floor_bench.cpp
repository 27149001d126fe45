// The threaded floor: what the kernel charges for independent raw round
// trips between pairs of processes over Unix stream sockets, with no runtime
// at all. (The single-thread floors are measured inside the figures across
// processes, alternating with them; see crossprocess_bench.cpp.)
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Placement.h"
#include "RawEchoPeer.h"

namespace orbatune::bench {

namespace {

constexpr size_t kBytes = 64;

// Ping-pong from several threads, each with its own socket and echo
// process, each client thread and its echo process on a CPU of their own
// out of eight: how far this machine lets independent one-CPU round trips
// scale.
void threadedPingPong(benchmark::State& state) {
    RawEchoPeer peer(kBytes);
    if (!peer.valid()) {
        state.SkipWithError("socketpair or fork failed");
        return;
    }
    const int cpu = clientCpu(Placement::kEightCpus, state.thread_index());
    if (!pinProcess(peer.pid(), {cpu}) || !pinThisThread(cpu)) {
        unpinThisThread();
        state.SkipWithError("cannot pin the two processes");
        return;
    }
    char request[kBytes] = {};
    char reply[kBytes];
    bool ok = true;
    for (auto _ : state) {
        if (!peer.call(request, reply)) {
            ok = false;
            break;
        }
    }
    peer.finish();
    unpinThisThread();
    if (!ok) {
        state.SkipWithError("echo peer failed");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerThreadedPingPongFloor() {
    benchmark::RegisterBenchmark(
            (std::string(placementName(Placement::kEightCpus)) + "/floor/pingpong_64_threaded")
                    .c_str(),
            threadedPingPong)
            ->ThreadRange(1, 8)
            ->UseRealTime();
}

}  // namespace orbatune::bench
