#include <benchmark/benchmark.h>

#include "Answer.h"
#include "Benchmarks.h"
#include "DirectCallee.h"

namespace orbatune::bench {

namespace {

void directCall16(benchmark::State& state) {
    std::unique_ptr<DirectCallee> callee = makeDirectCallee();
    DirectCallee* target = callee.get();
    const std::vector<int32_t> request = makeRequest(16);
    for (auto _ : state) {
        // Hiding the pointer keeps the compiler from seeing through the call.
        benchmark::DoNotOptimize(target);
        std::vector<int32_t> answer = target->answer(request);
        benchmark::DoNotOptimize(answer.data());
    }
    if (!isAnswerFor(request, target->answer(request))) state.SkipWithError("wrong answer");
}

}  // namespace

void registerDirectCallFloor() {
    benchmark::RegisterBenchmark("floor/direct_call_16", directCall16);
}

}  // namespace orbatune::bench
