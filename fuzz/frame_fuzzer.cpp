// The socket transport's stream parser on what a peer may send: the
// handshake, then frames of every kind, arriving in pieces as a socket
// delivers them. The first input byte chooses the piece sizes.

#include <cstddef>
#include <cstdint>

#include "harness/FrameStream.h"
#include "harness/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::FuzzInput input(data, size);
    const uint8_t pieceSeed = input.takeByte();
    orbatune::fuzz::feedFrameStream(input.takeRest(), pieceSeed);
    return 0;
}
