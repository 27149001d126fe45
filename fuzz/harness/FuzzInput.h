// Cuts a fuzzer's input into the values a target needs. Past the end every
// take gives zeros or nothing, so a target never has to test for a short
// input and a truncated corpus file still replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orbatune::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - offset_; }
    bool empty() const { return offset_ == size_; }

    uint8_t takeByte() {
        if (empty()) return 0;
        return data_[offset_++];
    }

    // Little-endian, like every integer on the wire, so that seeds read the
    // same on every host.
    uint32_t takeU32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<uint32_t>(takeByte()) << shift;
        }
        return value;
    }
    int32_t takeI32() { return static_cast<int32_t>(takeU32()); }

    // Up to `count` bytes, fewer at the end of the input.
    std::vector<uint8_t> takeBytes(size_t count) {
        if (count > remaining()) count = remaining();
        std::vector<uint8_t> bytes(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
        return bytes;
    }

    // A piece whose length is given by the next byte: how targets cut one
    // input into several parcels.
    std::vector<uint8_t> takeSizedBytes() { return takeBytes(takeByte()); }

    std::vector<uint8_t> takeRest() { return takeBytes(remaining()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace orbatune::fuzz
