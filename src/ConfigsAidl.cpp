/*
 * Both parcel methods pass the record to the internal body helpers and return their status
 * unchanged; the interface's dispatch and proxy use the same helpers.
 */
#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>

#include "RecordBodies.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

const char* ConfigsAidl::descriptor = "vendor.zorvik.hardware.orbatune.ConfigsAidl";

binder_status_t ConfigsAidl::writeToParcel(AParcel* parcel) const {
    return internal::writeBody(parcel, *this);
}

binder_status_t ConfigsAidl::readFromParcel(const AParcel* parcel) {
    return internal::readBody(parcel, this);
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
