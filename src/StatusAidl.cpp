/*
 * Turns a StatusAidl into its size-prefixed parcel form and back through the shared inline bodies.
 */
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include "RecordBodies.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

const char* StatusAidl::descriptor = "vendor.zorvik.hardware.orbatune.StatusAidl";

binder_status_t StatusAidl::writeToParcel(AParcel* parcel) const {
    return internal::writeBody(parcel, *this);
}

binder_status_t StatusAidl::readFromParcel(const AParcel* parcel) {
    // A size word of 4 returns STATUS_OK and leaves code unchanged.
    return internal::readBody(parcel, this);
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
