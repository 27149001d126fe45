// Every typed read of the binder NDK's parcel, driven by a fuzzer's bytes.
#pragma once

#include <android/binder_parcel.h>

#include <cstdint>

#include "FuzzInput.h"

namespace orbatune::fuzz {

// The reads, by operation byte (the low seven bits modulo kCount). With the
// top bit set, every allocator of the read refuses what it is offered.
// kSetPosition takes the next operation byte b and moves to 4 * b - 8.
enum ParcelRead : uint8_t {
    kReadInt32,
    kReadUint32,
    kReadInt64,
    kReadUint64,
    kReadFloat,
    kReadDouble,
    kReadBool,
    kReadChar,
    kReadByte,
    kReadString,
    kReadInt32Array,
    kReadUint32Array,
    kReadInt64Array,
    kReadUint64Array,
    kReadFloatArray,
    kReadDoubleArray,
    kReadBoolArray,
    kReadCharArray,
    kReadByteArray,
    kReadStatusHeader,
    kReadStrongBinder,
    kSetPosition,
    kParcelReadCount
};
inline constexpr uint8_t kRefuseAllocation = 0x80;

// Runs one read per byte of `ops` on `parcel`, whatever its content: every
// scalar, string and array read (each array read with allocators that take
// or refuse what they are offered), status headers, binders, and moves of
// the data position. Aborts (FUZZ_CHECK) where the parcel breaks its
// promises: an allocator offered a length the data cannot hold or called
// twice, a bool set outside the array, a scalar read that fails but moves
// the position, a read past the data, a binder forged from bytes, a string
// without its NUL, or a status header that does not read back the same
// after it is written again.
void runParcelReads(const AParcel* parcel, FuzzInput& ops);

}  // namespace orbatune::fuzz
