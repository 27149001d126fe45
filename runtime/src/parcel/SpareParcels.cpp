#include "parcel/SpareParcels.h"

#include <new>

namespace binder_host {
namespace spare_detail {

__thread Spares tSpares;

namespace {

// Frees this thread's spares when the thread exits. Constructed when the
// first spare is kept, so objects that thread made before (and that are
// destroyed after it) find the spares closed and free their parcels.
struct SpareReleaser {
    ~SpareReleaser() {
        Spares& spares = tSpares;
        spares.closed = true;
        while (spares.count > 0) {
            AParcel* parcel = spares.parcels[--spares.count];
            unhide(parcel);
            delete parcel;
        }
    }
};

thread_local SpareReleaser tReleaser;

}  // namespace

AParcel* newParcelSlow() noexcept {
    return new (std::nothrow) AParcel;
}

void keepOrFree(AParcel* parcel) noexcept {
    Spares& spares = tSpares;
    if (spares.count >= kSpares || spares.closed) {
        delete parcel;
        return;
    }
    // The first parcel this thread keeps: any use of a thread_local with a
    // destructor registers that destructor for this thread.
    static_cast<void>(&tReleaser);
    spares.releaserArmed = true;
    spares.parcels[spares.count++] = parcel;
    hide(parcel);
}

}  // namespace spare_detail
}  // namespace binder_host
