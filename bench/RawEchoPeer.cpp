/*
 * Measures a bare round trip against a forked process that echoes fixed-size messages over a
 * stream socketpair. The constructor forks the peer, call() writes one message and blocks until as
 * many bytes are back, and finish() makes the peer leave its loop, send its costs and end. The
 * descriptor marks the state: finish() closes it and sets it to -1, so a second finish() returns
 * unknown costs.
 */
#include "RawEchoPeer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "SocketIo.h"

namespace orbatune::bench {

namespace {

constexpr int kPeerStopTimeoutMs = 5000;

struct PeerReport {
    int64_t blockingWaits;
    int64_t cpuNanoseconds;
};

int echoLoop(int fd, size_t bytes) {
    std::vector<char> buffer(bytes);
    const SideCosts start = thisProcessCosts();
    while (readAll(fd, buffer.data(), bytes)) {
        if (!writeAll(fd, buffer.data(), bytes)) return 1;
    }
    SideCosts spent = costsBetween(start, thisProcessCosts());
    PeerReport report{spent.blockingWaits, spent.cpuNanoseconds};
    return writeAll(fd, &report, sizeof report) ? 0 : 1;
}

}  // namespace

RawEchoPeer::RawEchoPeer(size_t bytes) : bytes_(bytes) {
    int fds[2];
    if (!makeStreamPair(fds)) return;
    peer_ = std::make_unique<ForkedPeer>(fds[1], [&] { return echoLoop(fds[1], bytes); });
    close(fds[1]);
    fd_ = fds[0];
}

RawEchoPeer::~RawEchoPeer() {
    finish();
}

bool RawEchoPeer::valid() const {
    return fd_ >= 0 && peer_ != nullptr && peer_->valid();
}

pid_t RawEchoPeer::pid() const {
    return peer_ != nullptr ? peer_->pid() : -1;
}

bool RawEchoPeer::call(const void* request, void* reply) {
    return writeAll(fd_, request, bytes_) && readAll(fd_, reply, bytes_);
}

SideCosts RawEchoPeer::finish() {
    SideCosts costs;
    if (fd_ < 0) return costs;
    PeerReport report{};
    // Closes only the sending direction: the peer's readAll fails at end of input, which ends its
    // loop, while its report can still come back.
    shutdown(fd_, SHUT_WR);
    if (readAll(fd_, &report, sizeof report)) {
        costs.blockingWaits = report.blockingWaits;
        costs.cpuNanoseconds = report.cpuNanoseconds;
    }
    close(fd_);
    fd_ = -1;
    if (peer_ != nullptr) peer_->finish(kPeerStopTimeoutMs);
    return costs;
}

}  // namespace orbatune::bench
