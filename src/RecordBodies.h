/*
 * The bodies of the package's records, inline: the records' own
 * writeToParcel and readFromParcel are these, and the interface unit uses
 * them directly, so a transaction does not pay a call through the
 * library's exported entry points for each record.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "RecordFraming.h"

namespace aidl::vendor::zorvik::hardware::orbatune::internal {

inline binder_status_t writeBody(AParcel* parcel, const StatusAidl& record) {
    // The size word and the int32.
    return writeSized(parcel, 8, [&] { return AParcel_writeInt32(parcel, record.code); });
}

inline binder_status_t readBody(const AParcel* parcel, StatusAidl* record) {
    return readFramed(
            parcel, [&] { return AParcel_readInt32(parcel, &record->code); },
            [] { return std::size_t{4}; });
}

inline binder_status_t writeBody(AParcel* parcel, const ConfigsAidl& record) {
    const std::vector<int32_t>& values = record.values;
    // Any list whose body size an int32 can say: the size word, the count
    // and 4 bytes per element. An empty vector may hand over null storage:
    // with count 0 that is an empty array, never a null one.
    constexpr std::size_t kLongestSized =
            static_cast<std::size_t>((std::numeric_limits<int32_t>::max() - 8) / 4);
    if (values.size() <= kLongestSized) {
        const int32_t count = static_cast<int32_t>(values.size());
        return writeSized(parcel, 8 + 4 * count,
                          [&] { return AParcel_writeInt32Array(parcel, values.data(), count); });
    }
    // Far past what a parcel holds: the write fails as it always did, with
    // the placeholder size left behind.
    return writeFramed(parcel, [&]() -> binder_status_t {
        // A count is an int32 on the wire; a longer list cannot be said.
        if (values.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            return STATUS_BAD_VALUE;
        }
        return AParcel_writeInt32Array(parcel, values.data(), static_cast<int32_t>(values.size()));
    });
}

inline binder_status_t readBody(const AParcel* parcel, ConfigsAidl* record) {
    return readFramed(
            parcel,
            [&] {
                return AParcel_readInt32Array(parcel, &record->values,
                                              ndk::AParcel_stdVectorAllocator<int32_t>);
            },
            // The count, then 4 bytes per element read.
            [&] { return 4 + 4 * record->values.size(); });
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
