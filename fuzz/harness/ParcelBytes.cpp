/*
 * Converts between byte vectors and parcels through 32-bit words, with the first byte of each
 * group of four in the lowest bits. Both directions use the same order, so bytes survive a round
 * trip except for zero padding at the end.
 */
#include "ParcelBytes.h"

#include "FuzzCheck.h"

namespace orbatune::fuzz {

// A short last group is padded with zeros: 01 02 03 04 05 is written as 0x04030201 and 0x00000005,
// and reads back as eight bytes. After a failed write, the words before it stay in the parcel.
binder_status_t appendBytes(AParcel* parcel, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) {
            word |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
        }
        const binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(word));
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

ndk::ScopedAParcel parcelFromBytes(const std::vector<uint8_t>& bytes) {
    ndk::ScopedAParcel parcel(AParcel_create());
    FUZZ_CHECK(parcel.get() != nullptr, "AParcel_create failed");
    FUZZ_CHECK(appendBytes(parcel.get(), bytes) == STATUS_OK, "cannot fill a parcel");
    FUZZ_CHECK(AParcel_setDataPosition(parcel.get(), 0) == STATUS_OK, "cannot rewind a parcel");
    return parcel;
}

std::vector<uint8_t> bytesOfParcel(const AParcel* parcel) {
    // Reading moves the position even of a const parcel, so it is saved here and restored at the
    // end.
    const int32_t position = AParcel_getDataPosition(parcel);
    const int32_t size = AParcel_getDataSize(parcel);
    std::vector<uint8_t> bytes;
    FUZZ_CHECK(AParcel_setDataPosition(parcel, 0) == STATUS_OK, "cannot rewind a parcel");
    for (int32_t offset = 0; offset < size; offset += 4) {
        int32_t word = 0;
        FUZZ_CHECK(AParcel_readInt32(parcel, &word) == STATUS_OK, "parcel data is not whole words");
        const auto u = static_cast<uint32_t>(word);
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<uint8_t>(u >> (8 * k)));
    }
    FUZZ_CHECK(AParcel_setDataPosition(parcel, position) == STATUS_OK, "cannot restore position");
    return bytes;
}

}  // namespace orbatune::fuzz
