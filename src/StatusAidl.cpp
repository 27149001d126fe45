#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include "RecordFraming.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

const char* StatusAidl::descriptor = "vendor.zorvik.hardware.orbatune.StatusAidl";

binder_status_t StatusAidl::writeToParcel(AParcel* parcel) const {
    // The size word and the int32.
    return internal::writeSized(parcel, 8, [&] { return AParcel_writeInt32(parcel, code); });
}

binder_status_t StatusAidl::readFromParcel(const AParcel* parcel) {
    return internal::readFramed(parcel, [&] { return AParcel_readInt32(parcel, &code); });
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
