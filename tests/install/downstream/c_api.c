/* The runtime's C headers, compiled as C, with a round trip through a parcel. */
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <binder_host.h>

#include "c_api.h"

int parcelRoundTripFromC(int32_t value) {
    AParcel* parcel = AParcel_create();
    if (parcel == NULL) return 0;
    int32_t back = 0;
    int ok = AParcel_writeInt32(parcel, value) == STATUS_OK && AParcel_getDataSize(parcel) == 4 &&
             AParcel_setDataPosition(parcel, 0) == STATUS_OK &&
             AParcel_readInt32(parcel, &back) == STATUS_OK && back == value;
    AParcel_delete(parcel);
    return ok;
}
