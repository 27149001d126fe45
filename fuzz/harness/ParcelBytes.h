// Raw bytes into and out of a parcel through the binder NDK's C API only, as
// a peer's bytes reach the code under test.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <vector>

namespace orbatune::fuzz {

// Appends `bytes` at the parcel's data position as little-endian int32
// words, the last one padded with zeros: a parcel's data always grows by
// whole words, so this is every content a parcel can have. Returns the first
// failing write's code.
binder_status_t appendBytes(AParcel* parcel, const std::vector<uint8_t>& bytes);

// A new parcel holding `bytes` (padded to whole words), positioned at 0.
// Aborts when the parcel cannot be made: a fuzz input never comes near the
// parcel's size limit.
ndk::ScopedAParcel parcelFromBytes(const std::vector<uint8_t>& bytes);

// The parcel's data from 0 to its size; the data position is left as it was.
std::vector<uint8_t> bytesOfParcel(const AParcel* parcel);

}  // namespace orbatune::fuzz
