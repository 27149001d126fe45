// Hand-built byte strings for wire tests: every field is written out, so a
// test shows exactly which bytes it sends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace binder_host::testing {

// Builds a byte string in memory by appending. Each appending method returns the same object, so
// calls chain and the bytes stand in call order, with no padding, length prefix or terminator
// added. The integer methods all end in u8, which fixes the byte order whatever the host's is.
class Bytes {
  public:
    Bytes& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is appended as 34 12, and u32 treats its halves alike, so 0x12345678
    // becomes 78 56 34 12.
    Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Bytes& u32(uint32_t v) {
        return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
    }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& raw(std::initializer_list<uint8_t> v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& text(std::string_view v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    Bytes& append(const std::vector<uint8_t>& v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }

    const std::vector<uint8_t>& get() const { return bytes_; }
    operator const std::vector<uint8_t>&() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace binder_host::testing
