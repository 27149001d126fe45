// Figures in one process, against the direct-call floor: the interface
// object itself (what fromBinder gives for a local service), and a proxy on
// the same local binder, which takes the whole transaction path: parcels,
// the runtime's transact and the dispatch into the service.
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Answer.h"
#include "BenchService.h"
#include "Benchmarks.h"
#include "Placement.h"

namespace orbatune::bench {

namespace {

using aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

enum class Path { kLocalObject, kProxy };

// The interface object a figure calls through, with the service behind it.
struct Target {
    std::shared_ptr<BenchService> service;
    std::shared_ptr<ITarvoAidlInterface> iface;
};

// Heap allocations per call over a benchmark's loop, as allocs_per_call.
class AllocationsPerCall {
  public:
    AllocationsPerCall() : before_(allocationsSoFar()) {}
    void publish(benchmark::State& state) const {
        if (before_ < 0 || state.iterations() == 0) return;
        state.counters["allocs_per_call"] = static_cast<double>(allocationsSoFar() - before_) /
                                            static_cast<double>(state.iterations());
    }

  private:
    int64_t before_;
};

bool makeTarget(benchmark::State& state, Path path, Target* target) {
    target->service = ::ndk::SharedRefBase::make<BenchService>();
    ::ndk::SpAIBinder binder = target->service->asBinder();
    if (binder.get() == nullptr) {
        state.SkipWithError("the service has no binder");
        return false;
    }
    if (path == Path::kLocalObject) {
        target->iface = ITarvoAidlInterface::fromBinder(binder);
        if (target->iface.get() != target->service.get()) {
            state.SkipWithError("fromBinder did not give the local object");
            return false;
        }
    } else {
        target->iface = ::ndk::SharedRefBase::make<BpTarvoAidlInterface>(binder);
    }
    return true;
}

void getConfig16(benchmark::State& state, Path path) {
    Target target;
    if (!makeTarget(state, path, &target)) return;
    const std::vector<int32_t> request = makeRequest(16);
    // Out of the loop, as a caller that calls often keeps them (see the
    // figures across processes).
    StatusAidl status;
    ConfigsAidl configs;
    AllocationsPerCall allocations;
    for (auto _ : state) {
        ::ndk::ScopedAStatus result = target.iface->tarvoGetConfig(request, &status, &configs);
        benchmark::DoNotOptimize(configs.values.data());
        if (!result.isOk() || configs.values.size() != request.size()) {
            state.SkipWithError(("tarvoGetConfig failed: " + result.getDescription()).c_str());
            return;
        }
    }
    allocations.publish(state);
}

void event(benchmark::State& state, Path path) {
    Target target;
    if (!makeTarget(state, path, &target)) return;
    const std::string text(32, 't');
    const std::vector<int32_t> params = {1, 2, 3, 4};
    int32_t code = 0;
    AllocationsPerCall allocations;
    for (auto _ : state) {
        ::ndk::ScopedAStatus result = target.iface->tarvoEvent(code++, text, params);
        if (!result.isOk()) {
            state.SkipWithError(("tarvoEvent failed: " + result.getDescription()).c_str());
            return;
        }
    }
    allocations.publish(state);
}

void versionCached(benchmark::State& state, Path path) {
    Target target;
    if (!makeTarget(state, path, &target)) return;
    int32_t version = 0;
    // The first call fills a proxy's cache; every measured one answers from it.
    ::ndk::ScopedAStatus first = target.iface->getInterfaceVersion(&version);
    if (!first.isOk() || version != ITarvoAidlInterface::version) {
        state.SkipWithError(("getInterfaceVersion failed: " + first.getDescription()).c_str());
        return;
    }
    for (auto _ : state) {
        ::ndk::ScopedAStatus result = target.iface->getInterfaceVersion(&version);
        benchmark::DoNotOptimize(version);
        if (!result.isOk()) {
            state.SkipWithError("getInterfaceVersion failed");
            break;
        }
    }
}

// A fresh proxy per call: the version transaction every time, with the cost
// of making and dropping the proxy counted in.
void versionUncached(benchmark::State& state) {
    Target target;
    if (!makeTarget(state, Path::kLocalObject, &target)) return;
    ::ndk::SpAIBinder binder = target.service->asBinder();
    int32_t version = 0;
    for (auto _ : state) {
        auto proxy = ::ndk::SharedRefBase::make<BpTarvoAidlInterface>(binder);
        ::ndk::ScopedAStatus result = proxy->getInterfaceVersion(&version);
        benchmark::DoNotOptimize(version);
        if (!result.isOk() || version != ITarvoAidlInterface::version) {
            state.SkipWithError(("getInterfaceVersion failed: " + result.getDescription()).c_str());
            break;
        }
    }
}

// Every in-process figure runs on one pinned CPU, as its floor does.
void registerPinned(const char* name, void (*figure)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, [figure](benchmark::State& state) {
        PinnedRun pinned(Placement::kOneCpu, kNoPeer);
        if (!pinned.ok()) {
            state.SkipWithError("cannot pin this process");
            return;
        }
        figure(state);
    });
}

}  // namespace

void registerInProcessFigures() {
    registerPinned("inproc/local/tarvoGetConfig_16",
                   [](benchmark::State& state) { getConfig16(state, Path::kLocalObject); });
    registerPinned("inproc/local/tarvoEvent",
                   [](benchmark::State& state) { event(state, Path::kLocalObject); });
    registerPinned("inproc/local/getInterfaceVersion",
                   [](benchmark::State& state) { versionCached(state, Path::kLocalObject); });
    registerPinned("inproc/proxy/tarvoGetConfig_16",
                   [](benchmark::State& state) { getConfig16(state, Path::kProxy); });
    registerPinned("inproc/proxy/tarvoEvent",
                   [](benchmark::State& state) { event(state, Path::kProxy); });
    registerPinned("inproc/proxy/getInterfaceVersion_cached",
                   [](benchmark::State& state) { versionCached(state, Path::kProxy); });
    registerPinned("inproc/proxy/getInterfaceVersion_uncached", versionUncached);
}

}  // namespace orbatune::bench
