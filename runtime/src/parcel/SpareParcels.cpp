#include "parcel/SpareParcels.h"

#include <new>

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
namespace {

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

// Trivially destructible, so it stays usable while the thread's other
// thread_local objects are destroyed, before and after the releaser below.
struct Spares {
    AParcel* parcels[kSpares] = {};
    size_t count = 0;
    // How many may be kept: 0 once the thread is exiting and its spares are
    // gone, so every parcel dropped after that is freed.
    size_t room = kSpares;
    bool releaserArmed = false;
};

thread_local Spares tSpares;

void hide(AParcel* parcel) noexcept {
#if defined(BINDER_HOST_ASAN)
    ASAN_POISON_MEMORY_REGION(parcel, sizeof(AParcel));
#else
    (void)parcel;
#endif
}

void unhide(AParcel* parcel) noexcept {
#if defined(BINDER_HOST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(parcel, sizeof(AParcel));
#else
    (void)parcel;
#endif
}

// Frees this thread's spares when the thread exits. Constructed when the
// first spare is kept, so objects that thread made before (and that are
// destroyed after it) find the spares closed and free their parcels.
struct SpareReleaser {
    ~SpareReleaser() {
        Spares& spares = tSpares;
        spares.room = 0;
        while (spares.count > 0) {
            AParcel* parcel = spares.parcels[--spares.count];
            unhide(parcel);
            delete parcel;
        }
    }
};

thread_local SpareReleaser tReleaser;

// Out of line, so that the steady path looks its thread's spares up once.
[[gnu::noinline]] void armReleaser(Spares& spares) noexcept {
    // Any use of a thread_local with a destructor registers that destructor
    // for this thread.
    static_cast<void>(&tReleaser);
    spares.releaserArmed = true;
}

}  // namespace

AParcel* newParcel() noexcept {
    Spares& spares = tSpares;
    if (spares.count == 0) return new (std::nothrow) AParcel;
    AParcel* parcel = spares.parcels[--spares.count];
    unhide(parcel);
    return parcel;
}

void deleteParcel(AParcel* parcel) noexcept {
    if (parcel == nullptr) return;
    // Releasing its binders can run any code, a nested deleteParcel() too:
    // the spares are looked at only after.
    parcel->resetForReuse(kKeptCapacity, kKeptObjects);
    Spares& spares = tSpares;
    if (spares.count >= spares.room) {
        delete parcel;
        return;
    }
    if (!spares.releaserArmed) armReleaser(spares);
    spares.parcels[spares.count++] = parcel;
    hide(parcel);
}

}  // namespace binder_host
