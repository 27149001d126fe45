#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>

#include <android/binder_parcel_utils.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "RecordFraming.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

const char* ConfigsAidl::descriptor = "vendor.zorvik.hardware.orbatune.ConfigsAidl";

binder_status_t ConfigsAidl::writeToParcel(AParcel* parcel) const {
    // Any list whose body size an int32 can say: the size word, the count
    // and 4 bytes per element. An empty vector may hand over null storage:
    // with count 0 that is an empty array, never a null one.
    constexpr std::size_t kLongestSized =
            static_cast<std::size_t>((std::numeric_limits<int32_t>::max() - 8) / 4);
    if (values.size() <= kLongestSized) {
        const int32_t count = static_cast<int32_t>(values.size());
        return internal::writeSized(parcel, 8 + 4 * count, [&] {
            return AParcel_writeInt32Array(parcel, values.data(), count);
        });
    }
    // Far past what a parcel holds: the write fails as it always did, with
    // the placeholder size left behind.
    return internal::writeFramed(parcel, [&]() -> binder_status_t {
        // A count is an int32 on the wire; a longer list cannot be said.
        if (values.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            return STATUS_BAD_VALUE;
        }
        return AParcel_writeInt32Array(parcel, values.data(), static_cast<int32_t>(values.size()));
    });
}

binder_status_t ConfigsAidl::readFromParcel(const AParcel* parcel) {
    return internal::readFramed(parcel, [&] {
        return AParcel_readInt32Array(parcel, &values, ndk::AParcel_stdVectorAllocator<int32_t>);
    });
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
