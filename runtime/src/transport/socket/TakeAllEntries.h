// Emptying a handle table in one step, for a connection that goes away.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace binder_host::socket {

// Moves the `binder` of every entry of `byHandle` out and clears the map, so
// the caller can drop the references after it lets go of its lock. Without
// memory for the list the references go with the map, under the caller's
// lock: still better than keeping the objects forever.
template <typename Map>
auto takeAllEntries(Map& byHandle) noexcept {
    std::vector<std::decay_t<decltype(byHandle.begin()->second.binder)>> all;
    try {
        all.reserve(byHandle.size());
    } catch (const std::bad_alloc&) {
    }
    for (auto& [handle, entry] : byHandle) {
        if (all.size() < all.capacity()) all.push_back(std::move(entry.binder));
    }
    byHandle.clear();
    return all;
}

}  // namespace binder_host::socket
