// The benchmark suite: floors of this machine and the figures of the
// runtime and the interface, measured back to back in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "BenchOptions.h"
#include "Benchmarks.h"
#include "ServiceProcess.h"

namespace {

constexpr const char kQuickFlag[] = "--orbatune_quick";

// Takes this suite's own flags out of argv before Google Benchmark parses it.
void takeOwnFlags(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], kQuickFlag) == 0) {
            orbatune::bench::setRunLength(orbatune::bench::RunLength::kQuick);
            continue;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
}

void registerSuite() {
    using namespace orbatune::bench;
    registerDirectCallFloor();
    registerInProcessFigures();
    registerPingPongFloor(64);
    registerCrossProcessRoundTrip(16);
    registerPingPongFloor(4096);
    registerCrossProcessRoundTrip(1024);
    registerOneWayFloor();
    registerCrossProcessOneWay();
    registerThreadedPingPongFloor();
    registerCrossProcessThreaded();
    registerMemoryFigures();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], orbatune::bench::kServeFlag) == 0) {
        return orbatune::bench::serveForever(argv[2]);
    }
    takeOwnFlags(&argc, argv);
    registerSuite();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The trace's cost is read off two runs, without and with it; the
    // results say which run they are. The service process inherits it.
    const char* trace = std::getenv("BINDER_HOST_TRACE");
    benchmark::AddCustomContext("binder_host_trace",
                                trace != nullptr && trace[0] != '\0' ? trace : "off");
    // Before any benchmark thread exists. A failed start leaves the figures
    // across processes to report the error.
    if (orbatune::bench::makePrivateRegistry()) orbatune::bench::sharedService().start();
    benchmark::RunSpecifiedBenchmarks();
    orbatune::bench::sharedService().stop();
    orbatune::bench::removePrivateRegistry();
    benchmark::Shutdown();
    return 0;
}
