// Figures across processes: a client here, the BenchService in its own
// process, reached through the registry over the socket transport. Each is
// divided by the raw-socket floor of the same shape.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Answer.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "Benchmarks.h"
#include "LatencySamples.h"
#include "ProcessCounters.h"
#include "ServiceCounters.h"
#include "ServiceProcess.h"

namespace orbatune::bench {

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// A proxy of its own on the service, or null with the benchmark failed.
std::shared_ptr<ITarvoAidlInterface> connectProxy(benchmark::State& state) {
    ::ndk::SpAIBinder binder = sharedService().connect();
    if (binder.get() == nullptr) {
        state.SkipWithError("the service is not running");
        return nullptr;
    }
    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(binder);
    if (proxy == nullptr || !proxy->isRemote()) {
        state.SkipWithError("fromBinder did not give a proxy");
        return nullptr;
    }
    return proxy;
}

void roundTrip(benchmark::State& state, size_t listLength) {
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state);
    if (proxy == nullptr) return;
    const std::vector<int32_t> request = makeRequest(listLength);
    LatencySamples samples(state);
    ServiceReadings serviceBefore;
    ServiceReadings serviceAfter;
    if (!readServiceCounters(*proxy, &serviceBefore)) {
        state.SkipWithError("the service's counters cannot be read");
        return;
    }
    const int64_t clientBefore = blockingWaits();
    for (auto _ : state) {
        int64_t start = LatencySamples::now();
        StatusAidl status;
        ConfigsAidl configs;
        ::ndk::ScopedAStatus result = proxy->tarvoGetConfig(request, &status, &configs);
        samples.add(LatencySamples::now() - start);
        if (!result.isOk() || configs.values.size() != listLength) {
            state.SkipWithError(("tarvoGetConfig failed: " + result.getDescription()).c_str());
            return;
        }
    }
    const int64_t clientAfter = blockingWaits();
    if (!readServiceCounters(*proxy, &serviceAfter)) {
        state.SkipWithError("the service's counters cannot be read");
        return;
    }
    {
        StatusAidl status;
        ConfigsAidl configs;
        proxy->tarvoGetConfig(request, &status, &configs);
        if (!isAnswerFor(request, configs.values)) {
            state.SkipWithError("wrong answer");
            return;
        }
    }
    samples.publish(state);
    publishWakeUps(state, clientAfter - clientBefore,
                   serviceAfter.blockingWaits - serviceBefore.blockingWaits, state.iterations());
}

// A burst of one-way calls, codes 0, 1, 2, ..., then one call that returns
// once the service has run them all, so the rate counts delivery and the
// service's order check covers every call.
void oneWay(benchmark::State& state) {
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state);
    if (proxy == nullptr) return;
    const int32_t calls = static_cast<int32_t>(scaledCount(200000, 2000));
    const std::string text(32, 't');
    const std::vector<int32_t> params = {1, 2, 3, 4};
    for (auto _ : state) {
        ServiceReadings serviceBefore;
        ServiceReadings serviceAfter;
        if (!readServiceCounters(*proxy, &serviceBefore)) {
            state.SkipWithError("the service's counters cannot be read");
            return;
        }
        const int64_t clientBefore = blockingWaits();
        auto start = std::chrono::steady_clock::now();
        for (int32_t code = 0; code < calls; ++code) {
            ::ndk::ScopedAStatus result = proxy->tarvoEvent(code, text, params);
            if (!result.isOk()) {
                state.SkipWithError(("tarvoEvent failed: " + result.getDescription()).c_str());
                return;
            }
        }
        StatusAidl status;
        ConfigsAidl configs;
        ::ndk::ScopedAStatus drained =
                proxy->tarvoGetConfig({BenchService::kDrainRequest, calls}, &status, &configs);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        const int64_t clientAfter = blockingWaits();
        if (!readServiceCounters(*proxy, &serviceAfter)) {
            state.SkipWithError("the service's counters cannot be read");
            return;
        }
        if (!drained.isOk() || configs.values.size() != 2) {
            state.SkipWithError(("drain failed: " + drained.getDescription()).c_str());
            return;
        }
        if (configs.values[0] != calls || configs.values[1] != 0) {
            state.SkipWithError(("the service saw " + std::to_string(configs.values[0]) + " of " +
                                 std::to_string(calls) + " calls, " +
                                 std::to_string(configs.values[1]) + " out of order")
                                        .c_str());
            return;
        }
        state.SetIterationTime(elapsed.count());
        state.counters["per_second"] = static_cast<double>(calls) / elapsed.count();
        publishWakeUps(state, clientAfter - clientBefore,
                       serviceAfter.blockingWaits - serviceBefore.blockingWaits, calls);
    }
    state.SetItemsProcessed(calls);
}

// Every client thread with a proxy of its own; the aggregate rate is the
// sum over the threads.
void threaded(benchmark::State& state) {
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state);
    if (proxy == nullptr) return;
    const std::vector<int32_t> request = makeRequest(16);
    for (auto _ : state) {
        StatusAidl status;
        ConfigsAidl configs;
        ::ndk::ScopedAStatus result = proxy->tarvoGetConfig(request, &status, &configs);
        if (!result.isOk() || configs.values.size() != request.size()) {
            state.SkipWithError(("tarvoGetConfig failed: " + result.getDescription()).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerCrossProcessRoundTrip(int listLength) {
    benchmark::RegisterBenchmark(("xproc/tarvoGetConfig_" + std::to_string(listLength)).c_str(),
                                 [listLength](benchmark::State& state) {
                                     roundTrip(state, static_cast<size_t>(listLength));
                                 })
            ->UseRealTime();
}

void registerCrossProcessOneWay() {
    benchmark::RegisterBenchmark("xproc/tarvoEvent_oneway", oneWay)->Iterations(1)->UseManualTime();
}

void registerCrossProcessThreaded() {
    benchmark::RegisterBenchmark("xproc/tarvoGetConfig_16_threaded", threaded)
            ->ThreadRange(1, 8)
            ->UseRealTime();
}

}  // namespace orbatune::bench
