/*
 * Packs each code and its payload end to end with memcpy, leaving no padding between them, and
 * cuts the consumed bytes off the front so unconsumed commands keep their order.
 */
#include "transport/kernel/CommandWriter.h"

#include <cstring>

namespace binder_host::kernel {

void CommandWriter::appendCode(uint32_t code) {
    appendBytes(&code, sizeof code);
}

void CommandWriter::appendBytes(const void* bytes, size_t size) {
    const size_t at = bytes_.size();
    bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, bytes, size);
}

void CommandWriter::dropConsumed(size_t count) {
    if (count >= bytes_.size()) {
        bytes_.clear();
        return;
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace binder_host::kernel
