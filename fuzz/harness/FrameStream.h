// Feeds a byte stream to the socket transport's FrameReader the way a
// socket delivers it, in pieces of varying size, and holds the reader to its
// promises on every record it hands out.
#pragma once

#include <cstdint>
#include <vector>

namespace orbatune::fuzz {

// Runs `stream` through a new reader in pieces whose sizes follow from
// `pieceSeed`, until the reader wants more than there is or calls the
// stream malformed. Aborts (FUZZ_CHECK) when an accepted handshake or frame
// does not encode back to exactly the bytes it was read from, when the
// reader holds more than one frame's worth of memory, or when a negotiated
// version lies outside either side's range.
void feedFrameStream(const std::vector<uint8_t>& stream, uint8_t pieceSeed);

}  // namespace orbatune::fuzz
