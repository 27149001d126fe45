/*
 * Times answers to a 16-value request taken straight from a DirectCallee on one pinned CPU, the
 * floor for the in-process figures, and reports heap allocations per call.
 */
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "Answer.h"
#include "Benchmarks.h"
#include "DirectCallee.h"
#include "Placement.h"

namespace orbatune::bench {

namespace {

void directCall16(benchmark::State& state) {
    PinnedRun pinned(Placement::kOneCpu, kNoPeer);
    if (!pinned.ok()) {
        state.SkipWithError("cannot pin this process");
        return;
    }
    std::unique_ptr<DirectCallee> callee = makeDirectCallee();
    DirectCallee* target = callee.get();
    const std::vector<int32_t> request = makeRequest(16);
    // Read once the callee and request exist, so that building them is not counted.
    const int64_t allocationsBefore = allocationsSoFar();
    for (auto _ : state) {
        // Hiding the pointer keeps the compiler from seeing through the call.
        benchmark::DoNotOptimize(target);
        std::vector<int32_t> answer = target->answer(request);
        benchmark::DoNotOptimize(answer.data());
    }
    const int64_t allocations = allocationsSoFar() - allocationsBefore;
    // A negative first reading leaves the counter out of the results.
    if (allocationsBefore >= 0) {
        state.counters["allocs_per_call"] =
                static_cast<double>(allocations) / static_cast<double>(state.iterations());
    }
    // Checked once, after the timed loop and the allocation difference, so this extra call adds to
    // neither figure.
    if (!isAnswerFor(request, target->answer(request))) state.SkipWithError("wrong answer");
}

}  // namespace

void registerDirectCallFloor() {
    benchmark::RegisterBenchmark("inproc/floor/direct_call_16", directCall16);
}

}  // namespace orbatune::bench
