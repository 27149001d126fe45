// A peer process's view of a service of this library: a raw connection to
// the socket the service is published on, over which any bytes can be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orbatune::fuzz {

// On first use, publishes the fuzz service (FuzzService.h) under an instance
// of its own in a private registry directory (BINDER_HOST_REGISTRY, removed
// at exit) and starts the thread pool. Then connects to it, sends `stream`,
// ends the sending direction and reads whatever the service answers until it
// closes the connection. Aborts (FUZZ_CHECK) when the service no longer
// accepts connections, or keeps a finished connection open for more than a
// few seconds.
void sendToService(const std::vector<uint8_t>& stream);

// The first `count` bytes the service sends on a new connection (its
// handshake, for seeds that answer it), or fewer if it closes first.
std::vector<uint8_t> firstBytesOfService(size_t count);

}  // namespace orbatune::fuzz
