/*
 * The size-prefixed framing shared by the package's records: a body starts
 * with its own length, so readers skip fields appended by newer writers and
 * accept bodies from writers that knew fewer fields.
 */
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <limits>

namespace aidl::vendor::zorvik::hardware::orbatune::internal {

/* Writes the size word, then the field through `writeField`, then patches
 * the size. The writer needs to know nothing of the field's encoded width. */
template <typename WriteField>
binder_status_t writeFramed(AParcel* parcel, WriteField&& writeField) {
    const int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t status = AParcel_writeInt32(parcel, 0);
    if (status != STATUS_OK) return status;
    status = writeField();
    if (status != STATUS_OK) return status;
    const int32_t end = AParcel_getDataPosition(parcel);
    // These cannot fail after the writes above reached `end`.
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, end - start);
    AParcel_setDataPosition(parcel, end);
    return STATUS_OK;
}

/* Writes the body of a field whose encoded width the writer knows, so that
 * `size` (the size word's own 4 bytes included) goes straight into the size
 * word. Leaves exactly the bytes writeFramed leaves, on failure too: a field
 * that fails to write sets the size word back to 0. */
template <typename WriteField>
binder_status_t writeSized(AParcel* parcel, int32_t size, WriteField&& writeField) {
    const int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t status = AParcel_writeInt32(parcel, size);
    if (status != STATUS_OK) return status;
    status = writeField();
    if (status != STATUS_OK) {
        const int32_t end = AParcel_getDataPosition(parcel);
        AParcel_setDataPosition(parcel, start);
        AParcel_writeInt32(parcel, 0);
        AParcel_setDataPosition(parcel, end);
    }
    return status;
}

/* Reads the size word and, when the body holds it, the field through
 * `readField`; leaves the position at the body's end whatever the field's
 * width. `fieldWidth()`, asked after a successful read, is how many bytes
 * the field's encoding took. */
template <typename ReadField, typename FieldWidth>
binder_status_t readFramed(const AParcel* parcel, ReadField&& readField, FieldWidth&& fieldWidth) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    // The size comes from the peer: it must cover at least itself, and the
    // end it names must be a position the parcel can express.
    if (size < 4) return STATUS_BAD_VALUE;
    if (start > std::numeric_limits<int32_t>::max() - size) return STATUS_BAD_VALUE;
    // A writer that knew no fields sends a body of the size word alone; the
    // field then keeps the value it had, and the position, 4 bytes on, is
    // already the body's end.
    if (size == 4) return STATUS_OK;
    status = readField();
    if (status != STATUS_OK) return status;
    // A body of exactly the field, as this version writes it, ends here.
    if (static_cast<int64_t>(size) == 4 + static_cast<int64_t>(fieldWidth())) return STATUS_OK;
    // Skips the fields of newer versions, or moves back into the field when
    // the size claimed less than the field took; the body ends at start +
    // size either way.
    AParcel_setDataPosition(parcel, start + size);
    return STATUS_OK;
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
