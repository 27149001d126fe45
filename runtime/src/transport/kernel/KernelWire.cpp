/*
 * Lays an outgoing parcel out for the driver and turns a received buffer back into checked views.
 * encodeWire() and decodeWire() derive the positions of the parts with the same sums, so a change
 * to one must be made in the other. Decoding starts from the trailer at the end, since only that
 * tells where the parcel bytes stop, and then proves sizes, driver offsets and objects in that
 * order, each step relying on the one before. Neither direction owns the parcel's memory:
 * transactions and views only point at buffers their callers keep.
 */
#include "transport/kernel/KernelWire.h"

#include <cstring>
#include <new>

#include "parcel/Parcel.h"

namespace binder_host::kernel {
namespace {

// Copied byte for byte into the buffer, so the order and width of the fields are the wire format
// itself; the same holds for Trailer.
struct Marker {
    uint32_t offset;
    uint32_t stability;
};

struct Trailer {
    uint32_t parcelSize;
    uint32_t objectCount;
};

constexpr size_t kFlatSize = sizeof(flat_binder_object);
// What one binder adds after the parcel bytes: 24 + 8 = 32 bytes with 64-bit driver pointers.
// decodeWire() divides by it to bound a received count.
constexpr size_t kPerObject = kFlatSize + sizeof(Marker);

static_assert(kFlatSize % 8 == 0 && sizeof(Marker) == 8 && sizeof(Trailer) == 8,
              "the layout keeps the flat objects 8-aligned");

// 20 becomes 24 and 24 stays 24. A size within 7 of the type's maximum would wrap to 0, so callers
// bound it first.
constexpr size_t alignTo8(size_t size) {
    return (size + 7) & ~static_cast<size_t>(7);
}

}  // namespace

// Sets only the sizes and the two data pointers of `*transaction`; target, code and flags stay as
// the caller left them. On failure the transaction is untouched, though `*wire` may already have
// grown.
binder_status_t encodeWire(const uint8_t* data, size_t size,
                           const std::vector<OutgoingObject>& objects, OutgoingWire* wire,
                           binder_transaction_data* transaction) {
    if (size > AParcel::kMaxDataSize) return STATUS_NO_MEMORY;
    if (objects.empty()) {
        transaction->data_size = size;
        transaction->offsets_size = 0;
        transaction->data.ptr.buffer = reinterpret_cast<binder_uintptr_t>(data);
        transaction->data.ptr.offsets = 0;
        return STATUS_OK;
    }
    // Every binder takes a 4-byte marker, so the count is bounded by the
    // data size and none of these sums can wrap.
    const size_t count = objects.size();
    // For 20 parcel bytes and 2 binders of 24 bytes each: flats at 24, markers at 72, trailer at
    // 88, total 96.
    const size_t flatsAt = alignTo8(size);
    const size_t markersAt = flatsAt + count * kFlatSize;
    const size_t trailerAt = markersAt + count * sizeof(Marker);
    const size_t total = trailerAt + sizeof(Trailer);
    try {
        // Both vectors reach their final size before a pointer into them is taken, as a later
        // resize could move the storage the transaction points at.
        wire->bytes.resize(total);
        wire->offsets.resize(count);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    uint8_t* bytes = wire->bytes.data();
    if (size > 0) std::memcpy(bytes, data, size);
    // The buffer is reused and resize() clears only newly added bytes, so without this the padding
    // would carry bytes of an earlier parcel to the peer.
    std::memset(bytes + size, 0, flatsAt - size);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(bytes + flatsAt + i * kFlatSize, &objects[i].object, kFlatSize);
        const Marker marker{objects[i].markerOffset, static_cast<uint32_t>(objects[i].stability)};
        std::memcpy(bytes + markersAt + i * sizeof(Marker), &marker, sizeof marker);
        // Offsets count from the start of the buffer. decodeWire() accepts exactly these values in
        // this order.
        wire->offsets[i] = flatsAt + i * kFlatSize;
    }
    const Trailer trailer{static_cast<uint32_t>(size), static_cast<uint32_t>(count)};
    std::memcpy(bytes + trailerAt, &trailer, sizeof trailer);
    transaction->data_size = total;
    transaction->offsets_size = count * sizeof(binder_size_t);
    transaction->data.ptr.buffer = reinterpret_cast<binder_uintptr_t>(bytes);
    transaction->data.ptr.offsets = reinterpret_cast<binder_uintptr_t>(wire->offsets.data());
    return STATUS_OK;
}

void encodeStatusReply(const int32_t* status, binder_transaction_data* transaction) {
    // Added to the flags already there, so the caller must have set its own flags before this
    // call.
    transaction->flags |= TF_STATUS_CODE;
    transaction->data_size = sizeof *status;
    transaction->offsets_size = 0;
    transaction->data.ptr.buffer = reinterpret_cast<binder_uintptr_t>(status);
    transaction->data.ptr.offsets = 0;
}

// Does not check `i`. decodeWire() calls this before it has judged the object, so at that point
// the stability and type are still whatever the sender wrote.
IncomingObject IncomingWire::objectAt(size_t i) const noexcept {
    IncomingObject object{};
    Marker marker{};
    std::memcpy(&marker, markers_ + i * sizeof(Marker), sizeof marker);
    std::memcpy(&object.object, flats_ + i * kFlatSize, kFlatSize);
    object.markerOffset = marker.offset;
    object.stability = static_cast<Stability>(marker.stability);
    return object;
}

WireCheck decodeWire(const ReceivedTransaction& received, uint32_t flags,
                     IncomingWire* out) noexcept {
    *out = IncomingWire{};
    if ((flags & TF_STATUS_CODE) != 0) {
        // The exact size is established before the copy below reads four bytes.
        if (received.dataSize != sizeof(int32_t) || received.offsetCount != 0) {
            return WireCheck::kBadStatusReply;
        }
        int32_t status = 0;
        std::memcpy(&status, received.data, sizeof status);
        // A peer saying "OK" this way would leave the reply empty, which is
        // what an OK reply without data is anyway.
        out->status = status;
        return WireCheck::kOk;
    }
    // Without offsets the whole buffer is parcel data; its last bytes are not looked at as a
    // trailer, whatever they hold.
    if (received.offsetCount == 0) {
        out->data = received.data;
        out->size = received.dataSize;
        return WireCheck::kOk;
    }
    const size_t size = received.dataSize;
    if (size < sizeof(Trailer)) return WireCheck::kTruncatedTrailer;
    Trailer trailer{};
    std::memcpy(&trailer, received.data + size - sizeof(Trailer), sizeof trailer);
    // The driver's count is the length of the offset table, so equality here is what keeps the
    // offset loop below inside that table.
    if (trailer.objectCount != received.offsetCount) return WireCheck::kCountMismatch;
    const size_t count = trailer.objectCount;
    // Bounded by the data first, so that nothing below can wrap.
    if (trailer.parcelSize > size || count > size / kPerObject) return WireCheck::kSizeMismatch;
    const size_t flatsAt = alignTo8(trailer.parcelSize);
    const size_t markersAt = flatsAt + count * kFlatSize;
    const size_t trailerAt = markersAt + count * sizeof(Marker);
    // The order matters, as the subtraction would wrap if trailerAt were past the end. With size
    // 96, parcelSize 20 and count 2, trailerAt is 88 and the remaining 8 bytes are the trailer;
    // one byte more or less is refused.
    if (trailerAt > size || size - trailerAt != sizeof(Trailer)) return WireCheck::kSizeMismatch;
    for (size_t i = 0; i < count; ++i) {
        if (received.offsets[i] != flatsAt + i * kFlatSize) return WireCheck::kOffsetMismatch;
    }
    // Filled before the objects are checked because objectAt() reads through these pointers; each
    // failure below therefore resets `*out`, so no half-checked view gets out.
    out->data = received.data;
    out->size = trailer.parcelSize;
    out->objectCount = count;
    out->flats_ = received.data + flatsAt;
    out->markers_ = received.data + markersAt;
    // The lowest offset the next marker may have. With 4-byte markers, one at 8 moves it to 12, so
    // a second at 8 is refused as a duplicate and one at 4 as out of order.
    size_t nextFree = 0;
    for (size_t i = 0; i < count; ++i) {
        const IncomingObject object = out->objectAt(i);
        if (object.markerOffset % AParcel::kObjectSize != 0 || object.markerOffset < nextFree ||
            out->size < AParcel::kObjectSize ||
            object.markerOffset > out->size - AParcel::kObjectSize) {
            *out = IncomingWire{};
            return WireCheck::kBadMarker;
        }
        nextFree = object.markerOffset + AParcel::kObjectSize;
        // Compared as unsigned, so every value above kVintf is refused; a stability added above it
        // must raise this bound too.
        if (static_cast<uint32_t>(object.stability) > static_cast<uint32_t>(Stability::kVintf)) {
            *out = IncomingWire{};
            return WireCheck::kBadStability;
        }
        const uint32_t type = object.object.hdr.type;
        if (type != BINDER_TYPE_BINDER && type != BINDER_TYPE_HANDLE) {
            *out = IncomingWire{};
            return WireCheck::kBadObjectType;
        }
    }
    return WireCheck::kOk;
}

const char* wireCheckName(WireCheck check) noexcept {
    switch (check) {
        case WireCheck::kOk:
            return "ok";
        case WireCheck::kBadStatusReply:
            return "a status reply that is not one int32";
        case WireCheck::kTruncatedTrailer:
            return "binders announced but no trailer";
        case WireCheck::kCountMismatch:
            return "the trailer's binder count differs from the driver's";
        case WireCheck::kSizeMismatch:
            return "the parts do not add up to the data size";
        case WireCheck::kOffsetMismatch:
            return "an object offset that is not its flat object's";
        case WireCheck::kBadMarker:
            return "a binder marker outside the data, unaligned or out of order";
        case WireCheck::kBadStability:
            return "an unknown stability";
        case WireCheck::kBadObjectType:
            return "an object that is not a strong binder or handle";
    }
    return "unknown check";
}

}  // namespace binder_host::kernel
