// Bytes held for a peer (a frame being read, a frame waiting to be sent),
// charged to the connection's PeerLedger::Account for as long as they are
// held.
//
// Storage of kMappedBufferThreshold bytes or more is mapped from the system
// and unmapped when released, whatever the C allocator's own threshold has
// grown to: after a burst of large frames, the process's resident size
// returns to what it was. Smaller storage comes from the allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/socket/PeerLedger.h"

namespace binder_host::socket {

inline constexpr size_t kMappedBufferThreshold = 64 * 1024;

class PeerBuffer {
  public:
    // Charged to `account` when not null; the account outlives the buffer.
    explicit PeerBuffer(PeerLedger::Account* account = nullptr) noexcept : account_(account) {}
    ~PeerBuffer() { release(); }
    PeerBuffer(PeerBuffer&& other) noexcept;
    PeerBuffer& operator=(PeerBuffer&& other) noexcept;
    PeerBuffer(const PeerBuffer&) = delete;
    PeerBuffer& operator=(const PeerBuffer&) = delete;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    // Whether the storage is mapped from the system (a test's question).
    bool mapped() const noexcept { return mapped_; }

    // New storage of `size` bytes that begins with the `keepSize` bytes at
    // `keepFrom` of the old storage (which must lie within it); the rest is
    // not cleared. Throws std::bad_alloc, leaving the buffer as it was.
    void reallocate(size_t size, size_t keepFrom = 0, size_t keepSize = 0);
    // Gives the storage back; size() is 0 afterwards.
    void release() noexcept;

  private:
    PeerLedger::Account* account_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t charged_ = 0;  // what the storage takes, rounded to pages when mapped
    bool mapped_ = false;
};

}  // namespace binder_host::socket
