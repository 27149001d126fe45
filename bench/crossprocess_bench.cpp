// Figures across processes: a client here, the BenchService in its own
// process, reached through the registry over the socket transport, both
// pinned (Placement.h), each measured side by side with the raw-socket floor
// of the same shape it is divided by, in the same benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Answer.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "Benchmarks.h"
#include "LatencySamples.h"
#include "Placement.h"
#include "ProcessCounters.h"
#include "RawEchoPeer.h"
#include "RawOneWayBurst.h"
#include "ServiceCounters.h"
#include "ServiceProcess.h"

namespace orbatune::bench {

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

constexpr char kCallerSpinEnv[] = "BINDER_HOST_CALLER_SPIN";

// The caller's setting for every connection made while it lives, put back
// as it was afterwards. The runtime reads it when it makes a connection.
class CallerSpinSetting {
  public:
    explicit CallerSpinSetting(CallerSpin spin) {
        if (spin == CallerSpin::kAsConfigured) return;
        if (const char* old = std::getenv(kCallerSpinEnv)) previous_ = old;
        setenv(kCallerSpinEnv, "off", 1);
        changed_ = true;
    }
    ~CallerSpinSetting() {
        if (!changed_) return;
        if (previous_) {
            setenv(kCallerSpinEnv, previous_->c_str(), 1);
        } else {
            unsetenv(kCallerSpinEnv);
        }
    }

    CallerSpinSetting(const CallerSpinSetting&) = delete;
    CallerSpinSetting& operator=(const CallerSpinSetting&) = delete;

  private:
    bool changed_ = false;
    std::optional<std::string> previous_;
};

ServiceProcess& serviceFor(CallerSpin spin) {
    return spin == CallerSpin::kOff ? spinOffService() : sharedService();
}

// A proxy of its own on the service, or null with the benchmark failed.
std::shared_ptr<ITarvoAidlInterface> connectProxy(benchmark::State& state,
                                                  ServiceProcess& service) {
    ::ndk::SpAIBinder binder = service.connect();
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

bool readService(benchmark::State& state, ITarvoAidlInterface& proxy, SideCosts* costs) {
    ServiceReadings readings;
    if (!readServiceCounters(proxy, &readings)) {
        state.SkipWithError("the service's counters cannot be read");
        return false;
    }
    costs->blockingWaits = readings.blockingWaits;
    costs->cpuNanoseconds = readings.cpuNanoseconds;
    costs->allocations = readings.allocations;
    return true;
}

// Calls of one kind in a row before the round trip switches to the other
// (raw floor or runtime): short enough that load on the machine that comes
// and goes hits both alike, long enough that each kind runs warm.
constexpr int64_t kCallsPerBlock = 256;
// Fewer in a run too short for eight blocks of that (a smoke pass, the
// runs in which the benchmark library sizes the measured one).
constexpr int64_t kFewestCallsPerBlock = 8;
// The first calls of a block find the caches and the other side's CPU as
// the other kind left them. Their times stay out of the percentiles, which
// they would otherwise decide at p99 (their costs are counted).
constexpr int64_t kUnsampledCallsPerBlock = 4;

// The round trip and its raw floor in one benchmark, alternating blocks of
// kCallsPerBlock calls over the same pinned CPUs: the service and the raw
// echo process both on the service's CPUs, each idle in its blocking read
// while the other answers. So the ratio of the two is taken under the same
// load on the machine, and every repetition gives one.
void roundTrip(benchmark::State& state, Placement placement, CallerSpin spin, size_t listLength,
               size_t floorBytes) {
    CallerSpinSetting spinSetting(spin);
    ServiceProcess& service = serviceFor(spin);
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state, service);
    if (proxy == nullptr) return;
    RawEchoPeer raw(floorBytes);
    if (!raw.valid()) {
        state.SkipWithError("socketpair or fork failed");
        return;
    }
    PinnedRun pinned(placement, service.pid());
    if (!pinned.ok() || !pinProcess(raw.pid(), serviceCpus(placement))) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    const std::vector<int32_t> request = makeRequest(listLength);
    std::vector<char> rawRequest(floorBytes, 'q');
    std::vector<char> rawReply(floorBytes);
    LatencySamples samples(state);
    LatencySamples floorSamples(state);
    // Out of the loop, as a caller that calls often keeps them: what is left
    // to allocate per call is the runtime's and the interface's.
    StatusAidl status;
    ConfigsAidl configs;
    // One call of each before the readings, so that first-call work (a
    // serving thread, buffers, the echo process's first page faults) does
    // not count as the steady state.
    if (!proxy->tarvoGetConfig(request, &status, &configs).isOk() ||
        !raw.call(rawRequest.data(), rawReply.data())) {
        state.SkipWithError("the first calls failed");
        return;
    }
    SideCosts serviceBefore;
    if (!readService(state, *proxy, &serviceBefore)) return;
    const SideCosts nothing{0, 0, 0};
    SideCosts client = nothing;
    SideCosts floorClient = nothing;
    int64_t calls = 0;
    int64_t floorCalls = 0;
    const int64_t callsPerBlock = std::clamp<int64_t>(
            static_cast<int64_t>(state.max_iterations) / 8, kFewestCallsPerBlock, kCallsPerBlock);
    const int64_t unsampledCallsPerBlock = std::min(kUnsampledCallsPerBlock, callsPerBlock / 4);
    int64_t inBlock = 0;
    bool rawBlock = false;
    SideCosts blockStart = thisProcessCosts();
    // Books the client's costs since the last block boundary to the block
    // that ends here.
    auto endBlock = [&] {
        SideCosts now = thisProcessCosts();
        SideCosts spent = costsBetween(blockStart, now);
        if (rawBlock) {
            floorClient = costsPlus(floorClient, spent);
        } else {
            client = costsPlus(client, spent);
        }
        blockStart = now;
    };
    for (auto _ : state) {
        if (inBlock == callsPerBlock) {
            endBlock();
            rawBlock = !rawBlock;
            inBlock = 0;
        }
        const bool sampled = ++inBlock > unsampledCallsPerBlock;
        int64_t start = LatencySamples::now();
        if (rawBlock) {
            if (!raw.call(rawRequest.data(), rawReply.data())) {
                state.SkipWithError("echo peer failed");
                return;
            }
            if (sampled) floorSamples.add(LatencySamples::now() - start);
            ++floorCalls;
            continue;
        }
        ::ndk::ScopedAStatus result = proxy->tarvoGetConfig(request, &status, &configs);
        if (sampled) samples.add(LatencySamples::now() - start);
        ++calls;
        if (!result.isOk() || configs.values.size() != listLength) {
            state.SkipWithError(("tarvoGetConfig failed: " + result.getDescription()).c_str());
            return;
        }
    }
    endBlock();
    SideCosts serviceAfter;
    if (!readService(state, *proxy, &serviceAfter)) return;
    const SideCosts floorServer = raw.finish();
    if (!isAnswerFor(request, configs.values)) {
        state.SkipWithError("wrong answer");
        return;
    }
    samples.publish(state);
    floorSamples.publish(state, "floor_");
    publishPerCall(state, client, costsBetween(serviceBefore, serviceAfter), calls);
    publishPerCall(state, floorClient, floorServer, floorCalls, "floor_");
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["floor_calls"] = static_cast<double>(floorCalls);
}

// A burst of one-way calls, codes 0, 1, 2, ..., opened by a two-way call and
// ended by one that returns once the service has run them all, so the rate
// counts delivery and the service's order check covers every call; and in
// the same iteration the raw one-write-per-message burst of as many
// messages over the same pinned CPUs, so that the two rates are taken side
// by side.
void oneWay(benchmark::State& state, Placement placement) {
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state, sharedService());
    if (proxy == nullptr) return;
    PinnedRun pinned(placement, sharedService().pid());
    if (!pinned.ok()) {
        state.SkipWithError("cannot pin the two processes");
        return;
    }
    const int32_t calls = static_cast<int32_t>(scaledCount(200000, 2000));
    const std::string text(32, 't');
    const std::vector<int32_t> params = {1, 2, 3, 4};
    for (auto _ : state) {
        SideCosts serviceBefore;
        SideCosts serviceAfter;
        if (!readService(state, *proxy, &serviceBefore)) return;
        if (!startServiceBurst(*proxy)) {
            state.SkipWithError("the burst cannot be opened");
            return;
        }
        const SideCosts clientBefore = thisProcessCosts();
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
        const SideCosts clientAfter = thisProcessCosts();
        if (!readService(state, *proxy, &serviceAfter)) return;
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
        RawBurst raw;
        if (!runRawOneWayBurst(placement, calls, &raw)) {
            state.SkipWithError("the raw one-way burst failed");
            return;
        }
        state.SetIterationTime(elapsed.count());
        state.counters["per_second"] = static_cast<double>(calls) / elapsed.count();
        state.counters["floor_per_second"] = static_cast<double>(calls) / raw.seconds;
        publishPerCall(state, costsBetween(clientBefore, clientAfter),
                       costsBetween(serviceBefore, serviceAfter), calls);
        publishPerCall(state, raw.writer, raw.reader, calls, "floor_");
    }
    state.SetItemsProcessed(calls);
}

// Every client thread with a proxy of its own and a CPU of its own out of
// eight, and the service's thread that serves it on the same CPU (the
// request asks for it, BenchService::kOnCpuRequest), the rest of the
// service among the same eight: eight one-CPU pairs at once. The aggregate
// rate is the sum over the threads.
void threaded(benchmark::State& state) {
    std::shared_ptr<ITarvoAidlInterface> proxy = connectProxy(state, sharedService());
    if (proxy == nullptr) return;
    // The first thread pins the service before the threads start together.
    bool pinned = pinThisThread(clientCpu(Placement::kEightCpus, state.thread_index()));
    if (state.thread_index() == 0) {
        pinned = pinProcess(sharedService().pid(), serviceCpus(Placement::kEightCpus)) && pinned;
    }
    if (!pinned) {
        unpinThisThread();
        state.SkipWithError("cannot pin the two processes");
        return;
    }
    std::vector<int32_t> request = makeRequest(16);
    request[0] = BenchService::kOnCpuRequest;
    request[1] = clientCpu(Placement::kEightCpus, state.thread_index());
    StatusAidl status;
    ConfigsAidl configs;
    for (auto _ : state) {
        ::ndk::ScopedAStatus result = proxy->tarvoGetConfig(request, &status, &configs);
        if (!result.isOk() || configs.values.size() != request.size()) {
            state.SkipWithError(("tarvoGetConfig failed: " + result.getDescription()).c_str());
            break;
        }
    }
    unpinThisThread();
    state.SetItemsProcessed(state.iterations());
}

std::string nameIn(Placement placement, const std::string& figure) {
    return std::string(placementName(placement)) + "/" + figure;
}

}  // namespace

void registerCrossProcessRoundTrip(Placement placement, CallerSpin spin, int listLength,
                                   int floorBytes) {
    std::string name = nameIn(placement, "xproc/tarvoGetConfig_" + std::to_string(listLength));
    if (spin == CallerSpin::kOff) name += "/spin_off";
    auto figure = [placement, spin, listLength, floorBytes](benchmark::State& state) {
        roundTrip(state, placement, spin, static_cast<size_t>(listLength),
                  static_cast<size_t>(floorBytes));
    };
    benchmark::RegisterBenchmark(name.c_str(), figure)->UseRealTime();
}

void registerCrossProcessOneWay(Placement placement) {
    benchmark::RegisterBenchmark(nameIn(placement, "xproc/tarvoEvent_oneway").c_str(),
                                 [placement](benchmark::State& state) { oneWay(state, placement); })
            ->Iterations(1)
            ->UseManualTime();
}

void registerCrossProcessThreaded() {
    benchmark::RegisterBenchmark(
            nameIn(Placement::kEightCpus, "xproc/tarvoGetConfig_16_threaded").c_str(), threaded)
            ->ThreadRange(1, 8)
            ->UseRealTime();
}

}  // namespace orbatune::bench
