/*
 * Times a burst of small writes to a forked reader that sends nothing back until it has counted
 * every byte. The reader is forked and pinned first, then the writer takes its own costs and the
 * clock around the writes and the wait for the report. Both sides derive the end of the burst from
 * the same message count, so no end marker is sent.
 */
#include "RawOneWayBurst.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ForkedPeer.h"
#include "SocketIo.h"

namespace orbatune::bench {

namespace {

constexpr int kPeerStopTimeoutMs = 5000;
constexpr size_t kMessageBytes = 64;
constexpr size_t kDrainBufferBytes = 64 * 1024;

struct ReaderReport {
    int64_t blockingWaits;
    int64_t cpuNanoseconds;
};

}  // namespace

bool runRawOneWayBurst(Placement placement, long messages, RawBurst* burst) {
    const size_t total = static_cast<size_t>(messages) * kMessageBytes;
    int fds[2];
    if (!makeStreamPair(fds)) return false;
    ForkedPeer peer(fds[1], [&] {
        std::vector<char> buffer(kDrainBufferBytes);
        const SideCosts start = thisProcessCosts();
        size_t received = 0;
        while (received < total) {
            // A stream keeps no message borders, so one read may return many messages or part of
            // one. Bytes are counted instead: 1000 messages end at 64000.
            ssize_t n = read(fds[1], buffer.data(), buffer.size());
            if (n <= 0) return 1;
            received += static_cast<size_t>(n);
        }
        SideCosts spent = costsBetween(start, thisProcessCosts());
        ReaderReport report{spent.blockingWaits, spent.cpuNanoseconds};
        return writeAll(fds[1], &report, sizeof report) ? 0 : 1;
    });
    close(fds[1]);
    if (!peer.valid() || !pinProcess(peer.pid(), serviceCpus(placement))) {
        close(fds[0]);
        return false;
    }
    char message[kMessageBytes];
    std::memset(message, 'e', sizeof message);
    const SideCosts writerBefore = thisProcessCosts();
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (long i = 0; i < messages && ok; ++i)
        ok = writeAll(fds[0], message, sizeof message);
    ReaderReport report{};
    ok = ok && readAll(fds[0], &report, sizeof report);
    burst->seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    burst->writer = costsBetween(writerBefore, thisProcessCosts());
    burst->reader.blockingWaits = report.blockingWaits;
    burst->reader.cpuNanoseconds = report.cpuNanoseconds;
    close(fds[0]);
    // finish() stands left of && so that it runs even after a failed transfer.
    return peer.finish(kPeerStopTimeoutMs) && ok;
}

}  // namespace orbatune::bench
