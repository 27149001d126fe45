// The objects of this process that one peer holds references to, by the
// handles the peer knows them by. Not locked: its connection's lock guards it.
//
// Each binder in the table counts one peer hold on it (LocalBinder's
// peerHoldAdded / peerHoldDropped) from its first reference to its last, or
// until the table is emptied: what lazy services count their clients by.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "object/Sp.h"

namespace binder_host::socket {

class ExportTable {
  public:
    // Counts one more reference the peer holds to `binder` and answers its
    // handle; the same binder keeps its handle while the peer holds it. 0
    // when memory is exhausted (nothing counted then).
    uint32_t add(AIBinder* binder) noexcept;

    // The object behind `handle`, or null when the peer holds no such handle.
    Sp<AIBinder> find(uint32_t handle) const noexcept;

    // The peer dropped `count` references to `handle`. False, changing
    // nothing, when it never held that many. When its last reference goes,
    // the table's own is handed to `*dropped`, to be released by the caller
    // outside its locks.
    bool release(uint32_t handle, uint64_t count, Sp<AIBinder>* dropped) noexcept;

    // Empties the table, handing back its references (the peer is gone).
    std::vector<Sp<AIBinder>> takeAll() noexcept;

    bool empty() const noexcept { return byHandle_.empty(); }

  private:
    struct Entry {
        Sp<AIBinder> binder;
        uint64_t count = 0;
    };

    std::unordered_map<uint32_t, Entry> byHandle_;
    std::unordered_map<const AIBinder*, uint32_t> byBinder_;
    uint32_t nextHandle_ = 1;
};

}  // namespace binder_host::socket
