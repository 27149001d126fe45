#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "ForkedPeer.h"
#include "ProcessCounters.h"

namespace orbatune::bench {

// The far end of a raw ping-pong floor: a forked process that answers every
// `bytes`-byte request on a socketpair with as many bytes, with no runtime
// at all, and reports its own costs once the near end stops sending.
class RawEchoPeer {
  public:
    explicit RawEchoPeer(size_t bytes);
    // Stops the peer (finish()) if that has not been done.
    ~RawEchoPeer();

    RawEchoPeer(const RawEchoPeer&) = delete;
    RawEchoPeer& operator=(const RawEchoPeer&) = delete;

    // False when the socketpair or the fork failed.
    bool valid() const;
    pid_t pid() const;

    // One round trip of `bytes` bytes each way; false when the peer failed.
    bool call(const void* request, void* reply);

    // Ends the sending and waits for the peer: the blocking waits and CPU
    // time of its loop (unknown, below zero, when it sent no report).
    SideCosts finish();

  private:
    size_t bytes_;
    int fd_ = -1;
    std::unique_ptr<ForkedPeer> peer_;
};

}  // namespace orbatune::bench
