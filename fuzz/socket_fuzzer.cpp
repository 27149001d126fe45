// The transport as a service's peer sees it: arbitrary bytes sent over a
// real connection to a published service of this library, the handshake
// first. The service must survive every stream, answer what it can, and
// close the connection when the peer is done or has sent garbage.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/SocketPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::sendToService(std::vector<uint8_t>(data, data + size));
    return 0;
}
