// The benchmark suite: floors of this machine and the figures of the
// runtime and the interface, measured back to back in one run, each pinned
// in the placements the machine has CPUs for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchOptions.h"
#include "Benchmarks.h"
#include "InstructionCount.h"
#include "Placement.h"
#include "ServiceProcess.h"

namespace {

constexpr const char kQuickFlag[] = "--orbatune_quick";
constexpr const char kCpusFlag[] = "--orbatune_cpus=";
constexpr const char kInstructionsFlag[] = "--orbatune_instructions=";

struct OwnFlags {
    std::string cpus;
    long instructionCalls = 0;
    bool valid = true;
};

// Takes this suite's own flags out of argv before Google Benchmark parses it.
OwnFlags takeOwnFlags(int* argc, char** argv) {
    OwnFlags flags;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], kQuickFlag) == 0) {
            orbatune::bench::setRunLength(orbatune::bench::RunLength::kQuick);
            continue;
        }
        if (std::strncmp(argv[i], kCpusFlag, sizeof kCpusFlag - 1) == 0) {
            flags.cpus = argv[i] + sizeof kCpusFlag - 1;
            continue;
        }
        if (std::strncmp(argv[i], kInstructionsFlag, sizeof kInstructionsFlag - 1) == 0) {
            char* end = nullptr;
            flags.instructionCalls = std::strtol(argv[i] + sizeof kInstructionsFlag - 1, &end, 10);
            if (*end != '\0' || flags.instructionCalls <= 0) {
                std::fprintf(stderr, "orbatune_bench: %s wants a positive count\n",
                             kInstructionsFlag);
                flags.valid = false;
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    return flags;
}

std::string joined(const std::vector<int>& cpus) {
    std::string text;
    for (int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// Registers what fits on the chosen CPUs; says which placements it left out,
// on stderr and in the results' context, where the summary reads it.
void registerSuite() {
    using namespace orbatune::bench;
    std::string skipped;
    auto fits = [&](Placement placement) {
        if (placementFits(placement)) return true;
        std::fprintf(stderr,
                     "orbatune_bench: placement %s skipped: it needs %d CPUs, this process may "
                     "use %zu\n",
                     placementName(placement), cpusNeeded(placement), chosenCpus().size());
        skipped += (skipped.empty() ? "" : ",") + std::string(placementName(placement));
        return false;
    };
    registerDirectCallFloor();
    registerInProcessFigures();
    for (Placement placement : {Placement::kOneCpu, Placement::kTwoCpus}) {
        if (!fits(placement)) continue;
        registerCrossProcessRoundTrip(placement, CallerSpin::kAsConfigured, 16, 64);
        // The caller's spin is for two CPUs; on one it has nothing to wait
        // for, so the runtime leaves it off there by itself.
        if (placement == Placement::kTwoCpus) {
            registerCrossProcessRoundTrip(placement, CallerSpin::kOff, 16, 64);
        }
        registerCrossProcessRoundTrip(placement, CallerSpin::kAsConfigured, 1024, 4096);
        registerCrossProcessOneWay(placement);
    }
    if (fits(Placement::kEightCpus)) {
        registerThreadedPingPongFloor();
        registerCrossProcessThreaded();
    }
    registerMemoryFigures();
    benchmark::AddCustomContext("orbatune_cpus", joined(chosenCpus()));
    benchmark::AddCustomContext("orbatune_skipped_placements", skipped);
    const char* spin = std::getenv("BINDER_HOST_CALLER_SPIN");
    benchmark::AddCustomContext("binder_host_caller_spin",
                                spin != nullptr && spin[0] != '\0' ? spin : "unset");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], orbatune::bench::kServeFlag) == 0) {
        return orbatune::bench::serveForever(argv[2]);
    }
    OwnFlags flags = takeOwnFlags(&argc, argv);
    if (!flags.valid) return 1;
    if (flags.instructionCalls > 0) {
        if (!orbatune::bench::makePrivateRegistry()) return 1;
        int status = orbatune::bench::countInstructions(flags.instructionCalls);
        orbatune::bench::removePrivateRegistry();
        return status;
    }
    // Before any other thread exists: the load sample and the start mask.
    if (orbatune::bench::chooseCpus(flags.cpus).empty()) return 1;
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
    if (orbatune::bench::makePrivateRegistry()) {
        orbatune::bench::sharedService().start();
        orbatune::bench::spinOffService().start();
    }
    benchmark::RunSpecifiedBenchmarks();
    orbatune::bench::spinOffService().stop();
    orbatune::bench::sharedService().stop();
    orbatune::bench::removePrivateRegistry();
    benchmark::Shutdown();
    return 0;
}
