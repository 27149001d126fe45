#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include "RecordFraming.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

const char* StatusAidl::descriptor = "vendor.zorvik.hardware.orbatune.StatusAidl";

binder_status_t StatusAidl::writeToParcel(AParcel* parcel) const {
    return internal::writeFramed(parcel, [&] { return AParcel_writeInt32(parcel, code); });
}

binder_status_t StatusAidl::readFromParcel(const AParcel* parcel) {
    return internal::readFramed(parcel, [&] { return AParcel_readInt32(parcel, &code); });
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
