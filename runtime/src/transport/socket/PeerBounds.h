// The bounds on what peers can make a process hold, beyond the per-frame and
// per-connection limits of WireFormat.h and SocketConnection.h: time, memory
// summed over every connection, and connections. docs/wire-protocol.md and
// docs/security.md give the same values with their reasons.
//
// A process uses the standard bounds (forThisProcess()); tests make a
// dispatcher with smaller ones to reach them quickly.
#pragma once

#include <chrono>
#include <cstddef>

namespace binder_host::socket {

// The accepting side waits this long for a new connection's handshake.
// Twice the time a client of this runtime gives a service for its own
// (ServiceRegistry), so that a slow but honest client always gives up first;
// an honest peer sends its handshake at once, so only a silent one meets it.
inline constexpr std::chrono::milliseconds kHandshakeBound{10000};
// A frame that has begun to arrive must make progress: no byte of it for
// this long disconnects the peer. A frame is written at once by an honest
// peer; the bound only has to outlast a loaded machine, not a human.
inline constexpr std::chrono::milliseconds kFrameStallBound{10000};
// How often the time bounds are looked at, while any connection is subject
// to one; a bound is noticed within one period of being passed.
inline constexpr std::chrono::milliseconds kWatchPeriod{1000};
// Bytes held for peers in frame read buffers and send queues, summed over
// every connection of the process. About eight connections' worth of unread
// replies (kQueuedSendLimit), or 250 frames of the largest size in flight
// at once: far above what a busy service holds, far below a machine's memory.
inline constexpr size_t kProcessBufferBudget = 256 * 1024 * 1024;
// Connections of a process at most, and at most this share of its soft
// descriptor limit (the rest stays for the program's own descriptors).
inline constexpr size_t kMaxConnections = 4096;
inline constexpr size_t kConnectionShareNumerator = 3;
inline constexpr size_t kConnectionShareDenominator = 4;

struct PeerBounds {
    std::chrono::milliseconds handshake = kHandshakeBound;
    std::chrono::milliseconds frameStall = kFrameStallBound;
    std::chrono::milliseconds watchPeriod = kWatchPeriod;
    size_t bufferBudget = kProcessBufferBudget;
    size_t maxConnections = kMaxConnections;

    // The standard bounds, the connection bound lowered to the share of the
    // descriptor limit this process has now.
    static PeerBounds forThisProcess() noexcept;
};

// The connection bound for a soft descriptor limit of `softLimit`.
size_t connectionBoundFor(size_t softLimit) noexcept;

}  // namespace binder_host::socket
