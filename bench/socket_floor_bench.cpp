// Floors across processes: what the kernel charges for moving the same bytes
// between two processes over a Unix stream socket, with no runtime at all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "Benchmarks.h"
#include "ForkedPeer.h"
#include "LatencySamples.h"
#include "ProcessCounters.h"
#include "SocketIo.h"

namespace orbatune::bench {

namespace {

constexpr int kPeerStopTimeoutMs = 5000;
constexpr size_t kOneWayMessageBytes = 64;
constexpr size_t kDrainBufferBytes = 64 * 1024;

// The far end of a ping-pong: answers every `bytes`-byte request with as
// many bytes, until the near end closes.
int echoLoop(int fd, size_t bytes) {
    std::vector<char> buffer(bytes);
    while (readAll(fd, buffer.data(), bytes)) {
        if (!writeAll(fd, buffer.data(), bytes)) return 1;
    }
    return 0;
}

void pingPong(benchmark::State& state, size_t bytes) {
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
    std::vector<char> request(bytes, 'q');
    std::vector<char> reply(bytes);
    LatencySamples samples(state);
    bool ok = true;
    const int64_t clientBefore = blockingWaits();
    const int64_t peerBefore = waitedChildrenBlockingWaits();
    for (auto _ : state) {
        int64_t start = LatencySamples::now();
        if (!writeAll(fds[0], request.data(), bytes) || !readAll(fds[0], reply.data(), bytes)) {
            ok = false;
            break;
        }
        samples.add(LatencySamples::now() - start);
    }
    const int64_t clientAfter = blockingWaits();
    close(fds[0]);
    peer.finish(kPeerStopTimeoutMs);
    if (!ok) {
        state.SkipWithError("echo peer failed");
        return;
    }
    samples.publish(state);
    // The peer's count covers its whole life, which is the measured loop
    // and little else.
    publishWakeUps(state, clientAfter - clientBefore, waitedChildrenBlockingWaits() - peerBefore,
                   state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

// One-way: a burst of messages, one write each, then one byte back once the
// reader has them all, so the rate counts delivery and not only queueing.
void oneWay(benchmark::State& state) {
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
            size_t received = 0;
            while (received < total) {
                ssize_t n = read(fds[1], buffer.data(), buffer.size());
                if (n <= 0) return 1;
                received += static_cast<size_t>(n);
            }
            char ack = 'k';
            return writeAll(fds[1], &ack, 1) ? 0 : 1;
        });
        close(fds[1]);
        if (!peer.valid()) {
            close(fds[0]);
            state.SkipWithError("fork failed");
            return;
        }
        char message[kOneWayMessageBytes];
        std::memset(message, 'e', sizeof message);
        const int64_t clientBefore = blockingWaits();
        const int64_t peerBefore = waitedChildrenBlockingWaits();
        auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (long i = 0; i < messages && ok; ++i)
            ok = writeAll(fds[0], message, sizeof message);
        char ack = 0;
        ok = ok && readAll(fds[0], &ack, 1);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        const int64_t clientAfter = blockingWaits();
        close(fds[0]);
        peer.finish(kPeerStopTimeoutMs);
        if (!ok) {
            state.SkipWithError("one-way reader failed");
            return;
        }
        state.SetIterationTime(elapsed.count());
        state.counters["per_second"] = static_cast<double>(messages) / elapsed.count();
        publishWakeUps(state, clientAfter - clientBefore,
                       waitedChildrenBlockingWaits() - peerBefore, messages);
    }
    state.SetItemsProcessed(messages);
}

// Ping-pong from several threads, each with its own socket and echo
// process: how far this machine lets independent round trips scale.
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
    char request[kBytes] = {};
    char reply[kBytes];
    bool ok = true;
    for (auto _ : state) {
        if (!writeAll(fds[0], request, kBytes) || !readAll(fds[0], reply, kBytes)) {
            ok = false;
            break;
        }
    }
    close(fds[0]);
    peer.finish(kPeerStopTimeoutMs);
    if (!ok) {
        state.SkipWithError("echo peer failed");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerPingPongFloor(int bytes) {
    benchmark::RegisterBenchmark(
            ("floor/pingpong_" + std::to_string(bytes)).c_str(),
            [bytes](benchmark::State& state) { pingPong(state, static_cast<size_t>(bytes)); })
            ->UseRealTime();
}

void registerOneWayFloor() {
    benchmark::RegisterBenchmark("floor/oneway_64", oneWay)->Iterations(1)->UseManualTime();
}

void registerThreadedPingPongFloor() {
    benchmark::RegisterBenchmark("floor/pingpong_64_threaded", threadedPingPong)
            ->ThreadRange(1, 8)
            ->UseRealTime();
}

}  // namespace orbatune::bench
