// Little-endian loads and stores at any alignment, whatever the host's byte
// order. On a little-endian host each is one plain move (a byte-wise loop is
// not always merged into one by the compiler).
#pragma once

#include <cstdint>
#include <cstring>

namespace binder_host {

constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline void storeLe32(uint8_t* p, uint32_t v) noexcept {
    if constexpr (!kHostIsLittleEndian) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void storeLe64(uint8_t* p, uint64_t v) noexcept {
    if constexpr (!kHostIsLittleEndian) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t loadLe32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (!kHostIsLittleEndian) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t loadLe64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (!kHostIsLittleEndian) v = __builtin_bswap64(v);
    return v;
}

}  // namespace binder_host
