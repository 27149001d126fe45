// Floors across processes: what the kernel charges for moving the same bytes
// between two processes over a Unix stream socket, with no runtime at all,
// pinned as the figures divided by them are (Placement.h).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "Benchmarks.h"
#include "ForkedPeer.h"
#include "LatencySamples.h"
#include "Placement.h"
#include "ProcessCounters.h"
#include "SocketIo.h"

namespace orbatune::bench {

namespace {

constexpr int kPeerStopTimeoutMs = 5000;
constexpr size_t kOneWayMessageBytes = 64;
constexpr size_t kDrainBufferBytes = 64 * 1024;

// What a peer reports of itself once the near end stops sending: its
// blocking waits and CPU time over its loop.
struct PeerReport {
    int64_t blockingWaits;
    int64_t cpuNanoseconds;
};

bool sendReport(int fd, const SideCosts& start) {
    SideCosts spent = costsBetween(start, thisProcessCosts());
    PeerReport report{spent.blockingWaits, spent.cpuNanoseconds};
    return writeAll(fd, &report, sizeof report);
}

// Ends the near side's sending and reads the peer's report; unknown costs
// when the peer sent none.
SideCosts finishPeer(int fd, ForkedPeer& peer) {
    SideCosts costs;
    PeerReport report{};
    shutdown(fd, SHUT_WR);
    if (readAll(fd, &report, sizeof report)) {
        costs.blockingWaits = report.blockingWaits;
        costs.cpuNanoseconds = report.cpuNanoseconds;
    }
    close(fd);
    peer.finish(kPeerStopTimeoutMs);
    return costs;
}

// The far end of a ping-pong: answers every `bytes`-byte request with as
// many bytes until the near end stops sending, then reports its costs.
int echoLoop(int fd, size_t bytes) {
    std::vector<char> buffer(bytes);
    const SideCosts start = thisProcessCosts();
    while (readAll(fd, buffer.data(), bytes)) {
        if (!writeAll(fd, buffer.data(), bytes)) return 1;
    }
    return sendReport(fd, start) ? 0 : 1;
}

void pingPong(benchmark::State& state, Placement placement, size_t bytes) {
    int fds[2];
    if (!makeStreamPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    ForkedPeer peer(fds[1], [&] { return echoLoop(fds[1], bytes); });
    close(fds[1]);
    if (!peer.valid()) {
        close(fds[0]);
        state.SkipWithError("fork failed");
        return;
    }
    PinnedRun pinned(placement, peer.pid());
    if (!pinned.ok()) {
        close(fds[0]);
        state.SkipWithError("cannot pin the two processes");
        return;
    }
    std::vector<char> request(bytes, 'q');
    std::vector<char> reply(bytes);
    LatencySamples samples(state);
    bool ok = true;
    const SideCosts clientBefore = thisProcessCosts();
    for (auto _ : state) {
        int64_t start = LatencySamples::now();
        if (!writeAll(fds[0], request.data(), bytes) || !readAll(fds[0], reply.data(), bytes)) {
            ok = false;
            break;
        }
        samples.add(LatencySamples::now() - start);
    }
    const SideCosts client = costsBetween(clientBefore, thisProcessCosts());
    const SideCosts server = finishPeer(fds[0], peer);
    if (!ok) {
        state.SkipWithError("echo peer failed");
        return;
    }
    samples.publish(state);
    publishPerCall(state, client, server, state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

// One-way: a burst of messages, one write each, then the reader's report
// once it has them all, so the rate counts delivery and not only queueing.
void oneWay(benchmark::State& state, Placement placement) {
    const long messages = scaledCount(200000, 2000);
    const size_t total = static_cast<size_t>(messages) * kOneWayMessageBytes;
    for (auto _ : state) {
        int fds[2];
        if (!makeStreamPair(fds)) {
            state.SkipWithError("socketpair failed");
            return;
        }
        ForkedPeer peer(fds[1], [&] {
            std::vector<char> buffer(kDrainBufferBytes);
            const SideCosts start = thisProcessCosts();
            size_t received = 0;
            while (received < total) {
                ssize_t n = read(fds[1], buffer.data(), buffer.size());
                if (n <= 0) return 1;
                received += static_cast<size_t>(n);
            }
            return sendReport(fds[1], start) ? 0 : 1;
        });
        close(fds[1]);
        if (!peer.valid()) {
            close(fds[0]);
            state.SkipWithError("fork failed");
            return;
        }
        PinnedRun pinned(placement, peer.pid());
        if (!pinned.ok()) {
            close(fds[0]);
            state.SkipWithError("cannot pin the two processes");
            return;
        }
        char message[kOneWayMessageBytes];
        std::memset(message, 'e', sizeof message);
        const SideCosts clientBefore = thisProcessCosts();
        auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (long i = 0; i < messages && ok; ++i)
            ok = writeAll(fds[0], message, sizeof message);
        PeerReport report{};
        ok = ok && readAll(fds[0], &report, sizeof report);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        const SideCosts client = costsBetween(clientBefore, thisProcessCosts());
        close(fds[0]);
        peer.finish(kPeerStopTimeoutMs);
        if (!ok) {
            state.SkipWithError("one-way reader failed");
            return;
        }
        SideCosts server;
        server.blockingWaits = report.blockingWaits;
        server.cpuNanoseconds = report.cpuNanoseconds;
        state.SetIterationTime(elapsed.count());
        state.counters["per_second"] = static_cast<double>(messages) / elapsed.count();
        publishPerCall(state, client, server, messages);
    }
    state.SetItemsProcessed(messages);
}

// Ping-pong from several threads, each with its own socket and echo
// process, each client thread and its echo process on a CPU of their own
// out of eight: how far this machine lets independent one-CPU round trips
// scale.
void threadedPingPong(benchmark::State& state) {
    constexpr size_t kBytes = 64;
    int fds[2];
    if (!makeStreamPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    ForkedPeer peer(fds[1], [&] { return echoLoop(fds[1], kBytes); });
    close(fds[1]);
    if (!peer.valid()) {
        close(fds[0]);
        state.SkipWithError("fork failed");
        return;
    }
    const int cpu = clientCpu(Placement::kEightCpus, state.thread_index());
    if (!pinProcess(peer.pid(), {cpu}) || !pinThisThread(cpu)) {
        close(fds[0]);
        unpinThisThread();
        state.SkipWithError("cannot pin the two processes");
        return;
    }
    char request[kBytes] = {};
    char reply[kBytes];
    bool ok = true;
    for (auto _ : state) {
        if (!writeAll(fds[0], request, kBytes) || !readAll(fds[0], reply, kBytes)) {
            ok = false;
            break;
        }
    }
    finishPeer(fds[0], peer);
    unpinThisThread();
    if (!ok) {
        state.SkipWithError("echo peer failed");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

std::string nameIn(Placement placement, const std::string& figure) {
    return std::string(placementName(placement)) + "/" + figure;
}

}  // namespace

void registerPingPongFloor(Placement placement, int bytes) {
    benchmark::RegisterBenchmark(
            nameIn(placement, "floor/pingpong_" + std::to_string(bytes)).c_str(),
            [placement, bytes](benchmark::State& state) {
                pingPong(state, placement, static_cast<size_t>(bytes));
            })
            ->UseRealTime();
}

void registerOneWayFloor(Placement placement) {
    benchmark::RegisterBenchmark(nameIn(placement, "floor/oneway_64").c_str(),
                                 [placement](benchmark::State& state) { oneWay(state, placement); })
            ->Iterations(1)
            ->UseManualTime();
}

void registerThreadedPingPongFloor() {
    benchmark::RegisterBenchmark(
            nameIn(Placement::kEightCpus, "floor/pingpong_64_threaded").c_str(), threadedPingPong)
            ->ThreadRange(1, 8)
            ->UseRealTime();
}

}  // namespace orbatune::bench
