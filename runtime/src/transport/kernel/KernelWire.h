// How a parcel travels in one driver transaction.
//
// A parcel without binders goes as its bytes alone, with no object offsets,
// so the common call is handed to the driver without a copy. A parcel with
// binders goes as
//
//   [parcel bytes][zeros to 8][flat_binder_object x n][marker x n][trailer]
//
// where each marker is {uint32 offset of the binder's marker in the parcel
// bytes, uint32 stability} and the trailer is {uint32 parcel size, uint32 n};
// the driver's object offsets point at the n flat objects, in order. A reply
// whose status is not STATUS_OK carries only the status, as an int32 with
// TF_STATUS_CODE.
//
// Everything received is checked before use: the trailer, that the sizes add
// up to exactly what the driver delivered, that the driver's offsets are
// the flat objects' own, that markers lie in the parcel bytes in increasing
// order, and that each object is a strong binder or handle.
#pragma once

#include <android/binder_status.h>
#include <linux/android/binder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "object/Stability.h"
#include "transport/kernel/ReceivedTransaction.h"

namespace binder_host::kernel {

// One binder of an outgoing parcel, already translated to the driver's form.
struct OutgoingObject {
    uint32_t markerOffset = 0;
    Stability stability = Stability::kLocal;
    flat_binder_object object{};
};

// The bytes and object offsets of an outgoing transaction. Reused by a
// thread from call to call, so its buffers keep their capacity.
struct OutgoingWire {
    std::vector<uint8_t> bytes;
    std::vector<binder_size_t> offsets;
};

// Fills `transaction`'s data for the parcel bytes `data` (`size` bytes) and
// `objects`. Without objects the transaction points at `data` itself, which
// must then outlive the driver's consuming it; with objects it points into
// `*wire`. STATUS_NO_MEMORY when the buffers cannot grow or the size is
// beyond what one transaction can carry.
[[nodiscard]] binder_status_t encodeWire(const uint8_t* data, size_t size,
                                         const std::vector<OutgoingObject>& objects,
                                         OutgoingWire* wire, binder_transaction_data* transaction);

// Fills `transaction`'s data for a reply that carries only `status` (not
// STATUS_OK), which must outlive the driver's consuming it.
void encodeStatusReply(const int32_t* status, binder_transaction_data* transaction);

// One binder of a received parcel.
struct IncomingObject {
    uint32_t markerOffset;
    Stability stability;
    flat_binder_object object;  // type BINDER_TYPE_BINDER or BINDER_TYPE_HANDLE
};

enum class WireCheck {
    kOk,
    kBadStatusReply,    // TF_STATUS_CODE with other than one int32 and no objects
    kTruncatedTrailer,  // objects announced, but no room for the trailer
    kCountMismatch,     // the trailer's count is not the driver's
    kSizeMismatch,      // the parts do not add up to the data size
    kOffsetMismatch,    // a driver offset is not where its flat object lies
    kBadMarker,         // a marker outside the bytes, unaligned or out of order
    kBadStability,      // a stability this runtime does not know
    kBadObjectType,     // neither a strong binder nor a strong handle
};

// A received parcel, as views into the receive buffer (valid until it is
// given back).
struct IncomingWire {
    binder_status_t status = STATUS_OK;  // a reply's status; STATUS_OK otherwise
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t objectCount = 0;

    // The i-th binder, i < objectCount; copied out, as the buffer need not
    // be aligned for it.
    IncomingObject objectAt(size_t i) const noexcept;

    const uint8_t* flats_ = nullptr;
    const uint8_t* markers_ = nullptr;
};

// Checks `received` (already inside the mapping, checkReceivedTransaction)
// delivered with driver `flags` and fills `*out` when it passes.
[[nodiscard]] WireCheck decodeWire(const ReceivedTransaction& received, uint32_t flags,
                                   IncomingWire* out) noexcept;

const char* wireCheckName(WireCheck check) noexcept;

}  // namespace binder_host::kernel
