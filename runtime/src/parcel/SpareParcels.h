// Where the parcels of the C API come from and go back to. Every transaction
// takes a request and a reply parcel and drops both soon after, usually on
// the same thread; each thread keeps the last few it dropped, reset, and
// hands them out again, so the steady path of a call allocates no parcel.
//
// A spare holds no binders (they are released when it is dropped) and keeps
// only a small data buffer and side table. Spares are freed when their thread
// exits. Under AddressSanitizer a spare is poisoned while it waits, so a use
// of a parcel after AParcel_delete is still reported.
#pragma once

#include <memory>

#include "parcel/Parcel.h"

namespace binder_host {

// A new empty parcel owned by the caller (give it to deleteParcel()), or
// null when memory is exhausted.
AParcel* newParcel() noexcept;

// Ends the caller's ownership of `parcel` (null is ignored): its binders are
// released and it is freed or kept as one of this thread's spares. The
// parcel must come from newParcel().
void deleteParcel(AParcel* parcel) noexcept;

struct ParcelDeleter {
    void operator()(AParcel* parcel) const noexcept { deleteParcel(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelDeleter>;

}  // namespace binder_host
