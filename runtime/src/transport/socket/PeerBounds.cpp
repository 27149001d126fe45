/*
 * Derives how many connections a process may hold from its soft descriptor limit.
 */
#include "transport/socket/PeerBounds.h"

#include <sys/resource.h>

#include <algorithm>

namespace binder_host::socket {

size_t connectionBoundFor(size_t softLimit) noexcept {
    // Dividing first cannot overflow but rounds down: a limit of 1024 gives 768, and 1023 gives
    // 765.
    return std::min(kMaxConnections,
                    softLimit / kConnectionShareDenominator * kConnectionShareNumerator);
}

PeerBounds PeerBounds::forThisProcess() noexcept {
    PeerBounds bounds;
    rlimit limit{};
    // An unreadable or unlimited limit keeps the default.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        bounds.maxConnections = connectionBoundFor(static_cast<size_t>(limit.rlim_cur));
    }
    return bounds;
}

}  // namespace binder_host::socket
