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

#include <cstddef>
#include <memory>

#include "parcel/Parcel.h"

#if defined(__SANITIZE_ADDRESS__)
#define BINDER_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BINDER_HOST_ASAN 1
#endif
#endif

#if defined(BINDER_HOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace binder_host {

namespace spare_detail {

// A request and its reply are what a thread drops per call.
constexpr size_t kSpares = 2;

#if defined(BINDER_HOST_ASAN)
// The leak checker does not follow pointers in poisoned memory, so a spare
// owns no memory but itself.
constexpr size_t kKeptCapacity = 0;
constexpr size_t kKeptObjects = 0;
#else
// What a spare keeps of its last use: a buffer for a larger than usual
// parcel, and a side table for a few binders.
constexpr size_t kKeptCapacity = 16 * 1024;
constexpr size_t kKeptObjects = 8;
#endif

// A thread's spares. Zero on a new thread, and with no constructor or
// destructor of its own, so it stays usable while the thread's thread_local
// objects are destroyed, before and after the releaser that frees the
// spares (SpareParcels.cpp).
struct Spares {
    AParcel* parcels[kSpares];
    size_t count;
    // Set once the thread is exiting and its spares are gone, so every
    // parcel dropped after that is freed.
    bool closed;
    // Whether the releaser is set up for this thread: only then is a
    // parcel kept.
    bool releaserArmed;
};

extern __thread Spares tSpares;

inline void hide(AParcel* parcel) noexcept {
#if defined(BINDER_HOST_ASAN)
    ASAN_POISON_MEMORY_REGION(parcel, sizeof(AParcel));
#else
    (void)parcel;
#endif
}

inline void unhide(AParcel* parcel) noexcept {
#if defined(BINDER_HOST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(parcel, sizeof(AParcel));
#else
    (void)parcel;
#endif
}

// Out of line: a parcel made when the thread has no spare, and a parcel
// dropped when it cannot be kept yet (or at all).
AParcel* newParcelSlow() noexcept;
void keepOrFree(AParcel* parcel) noexcept;

}  // namespace spare_detail

// A new empty parcel owned by the caller (give it to deleteParcel()), or
// null when memory is exhausted.
inline AParcel* newParcel() noexcept {
    spare_detail::Spares& spares = spare_detail::tSpares;
    if (spares.count == 0) return spare_detail::newParcelSlow();
    AParcel* parcel = spares.parcels[--spares.count];
    spare_detail::unhide(parcel);
    return parcel;
}

// Ends the caller's ownership of `parcel` (null is ignored): its binders are
// released and it is freed or kept as one of this thread's spares. The
// parcel must come from newParcel().
inline void deleteParcel(AParcel* parcel) noexcept {
    if (parcel == nullptr) return;
    // Releasing its binders can run any code, a nested deleteParcel() too:
    // the spares are looked at only after.
    parcel->resetForReuse(spare_detail::kKeptCapacity, spare_detail::kKeptObjects);
    spare_detail::Spares& spares = spare_detail::tSpares;
    if (spares.count >= spare_detail::kSpares || !spares.releaserArmed || spares.closed) {
        spare_detail::keepOrFree(parcel);
        return;
    }
    spares.parcels[spares.count++] = parcel;
    spare_detail::hide(parcel);
}

struct ParcelDeleter {
    void operator()(AParcel* parcel) const noexcept { deleteParcel(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelDeleter>;

}  // namespace binder_host
