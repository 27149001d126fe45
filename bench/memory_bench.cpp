// Memory figures: what a proxy and an idle connection cost, and whether a
// million calls leave either process any larger. They report counters; the
// times they print mean nothing.
#include <benchmark/benchmark.h>
#include <binder_host.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Answer.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "Benchmarks.h"
#include "ProcessCounters.h"
#include "ServiceCounters.h"
#include "ServiceProcess.h"

namespace orbatune::bench {

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Lets the runtime's serving threads finish setting up new connections
// before a measurement.
constexpr std::chrono::milliseconds kSettle{50};
// Calls before the "before" reading, so that pools, caches and the serving
// threads' allocator arenas that the first calls fill count as the steady
// state and not as growth.
constexpr long kWarmUpCalls = 100000;
// A service of its own for the million calls, so that what other figures
// did to the shared one (threads started for eight clients, say) cannot
// show up as growth here.
constexpr char kMillionCallsInstance[] =
        "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/bench-memory";

void proxyBytes(benchmark::State& state) {
    const long count = scaledCount(10000, 100);
    ::ndk::SpAIBinder binder = sharedService().connect();
    if (binder.get() == nullptr) {
        state.SkipWithError("the service is not running");
        return;
    }
    for (auto _ : state) {
        std::vector<std::shared_ptr<ITarvoAidlInterface>> proxies;
        proxies.reserve(static_cast<size_t>(count));
        int64_t before = heapBytesInUse();
        for (long i = 0; i < count; ++i)
            proxies.push_back(ITarvoAidlInterface::fromBinder(binder));
        int64_t after = heapBytesInUse();
        if (proxies.back() == nullptr || !proxies.back()->isRemote()) {
            state.SkipWithError("fromBinder did not give a proxy");
            return;
        }
        state.counters["bytes_per_proxy"] =
                static_cast<double>(after - before) / static_cast<double>(count);
    }
}

// Connections inside this process (both ends here), so that one reading
// counts both ends: the heap, the resident size and the descriptors.
void idleConnectionBytes(benchmark::State& state) {
    const long count = scaledCount(200, 8);
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    ::ndk::SpAIBinder local = service->asBinder();
    // The first connection may start the runtime's serving threads; those
    // are the process's, not the connection's.
    ::ndk::SpAIBinder first(ABinderHost_newLoopbackProxy(local.get()));
    if (first.get() == nullptr) {
        state.SkipWithError("ABinderHost_newLoopbackProxy failed");
        return;
    }
    for (auto _ : state) {
        std::vector<::ndk::SpAIBinder> connections;
        connections.reserve(static_cast<size_t>(count));
        std::this_thread::sleep_for(kSettle);
        int64_t heapBefore = heapBytesInUse();
        int64_t rssBefore = residentKiB();
        int64_t fdsBefore = openDescriptors();
        for (long i = 0; i < count; ++i) {
            connections.emplace_back(ABinderHost_newLoopbackProxy(local.get()));
            if (connections.back().get() == nullptr) {
                state.SkipWithError("ABinderHost_newLoopbackProxy failed");
                return;
            }
        }
        std::this_thread::sleep_for(kSettle);
        int64_t heapAfter = heapBytesInUse();
        int64_t rssAfter = residentKiB();
        int64_t fdsAfter = openDescriptors();
        double n = static_cast<double>(count);
        state.counters["heap_bytes_per_connection"] =
                static_cast<double>(heapAfter - heapBefore) / n;
        state.counters["rss_bytes_per_connection"] =
                static_cast<double>(rssAfter - rssBefore) * 1024.0 / n;
        state.counters["fds_per_connection"] = static_cast<double>(fdsAfter - fdsBefore) / n;
    }
}

bool callMany(ITarvoAidlInterface& proxy, long calls) {
    const std::vector<int32_t> request = makeRequest(16);
    for (long i = 0; i < calls; ++i) {
        StatusAidl status;
        ConfigsAidl configs;
        if (!proxy.tarvoGetConfig(request, &status, &configs).isOk()) return false;
    }
    return true;
}

void millionCalls(benchmark::State& state) {
    const long calls = scaledCount(1000000, 2000);
    ServiceProcess service(kMillionCallsInstance);
    if (!service.start()) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(service.connect());
    if (proxy == nullptr) {
        state.SkipWithError("the service is not running");
        return;
    }
    for (auto _ : state) {
        ServiceReadings serviceBefore;
        ServiceReadings serviceAfter;
        if (!callMany(*proxy, scaledCount(kWarmUpCalls, 100)) ||
            !readServiceCounters(*proxy, &serviceBefore)) {
            state.SkipWithError("warm-up calls failed");
            return;
        }
        int64_t clientBefore = residentKiB();
        int64_t clientAnonBefore = anonymousResidentKiB();
        int64_t clientHeapBefore = heapBytesInUse();
        int64_t clientThreadsBefore = threadCount();
        if (!callMany(*proxy, calls) || !readServiceCounters(*proxy, &serviceAfter)) {
            state.SkipWithError("tarvoGetConfig failed");
            return;
        }
        int64_t clientAfter = residentKiB();
        int64_t clientAnonAfter = anonymousResidentKiB();
        int64_t clientHeapAfter = heapBytesInUse();
        int64_t clientThreadsAfter = threadCount();
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["client_rss_before_kib"] = static_cast<double>(clientBefore);
        state.counters["client_rss_after_kib"] = static_cast<double>(clientAfter);
        state.counters["client_anon_before_kib"] = static_cast<double>(clientAnonBefore);
        state.counters["client_anon_after_kib"] = static_cast<double>(clientAnonAfter);
        state.counters["service_anon_before_kib"] =
                static_cast<double>(serviceBefore.anonymousResidentKiB);
        state.counters["service_anon_after_kib"] =
                static_cast<double>(serviceAfter.anonymousResidentKiB);
        state.counters["client_heap_before_kib"] = static_cast<double>(clientHeapBefore) / 1024.0;
        state.counters["client_heap_after_kib"] = static_cast<double>(clientHeapAfter) / 1024.0;
        state.counters["service_rss_before_kib"] = static_cast<double>(serviceBefore.residentKiB);
        state.counters["service_rss_after_kib"] = static_cast<double>(serviceAfter.residentKiB);
        state.counters["service_heap_before_kib"] = static_cast<double>(serviceBefore.heapKiB);
        state.counters["service_heap_after_kib"] = static_cast<double>(serviceAfter.heapKiB);
        state.counters["client_threads_before"] = static_cast<double>(clientThreadsBefore);
        state.counters["client_threads_after"] = static_cast<double>(clientThreadsAfter);
        state.counters["service_threads_before"] = static_cast<double>(serviceBefore.threads);
        state.counters["service_threads_after"] = static_cast<double>(serviceAfter.threads);
    }
}

}  // namespace

void registerMemoryFigures() {
    benchmark::RegisterBenchmark("memory/proxy", proxyBytes)->Iterations(1)->Repetitions(1);
    benchmark::RegisterBenchmark("memory/idle_connection", idleConnectionBytes)
            ->Iterations(1)
            ->Repetitions(1);
    benchmark::RegisterBenchmark("memory/million_calls", millionCalls)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseRealTime();
}

}  // namespace orbatune::bench
