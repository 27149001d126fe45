/*
 * The ConfigsAidl record of vendor.zorvik.hardware.orbatune: the list of
 * configuration values that tarvoGetConfig hands back.
 */
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* A plain value; used by one thread at a time. */
class __attribute__((visibility("default"))) ConfigsAidl {
  public:
    std::vector<int32_t> values;

    /* "vendor.zorvik.hardware.orbatune.ConfigsAidl"; never written into a
     * parcel. */
    static const char* descriptor;

    /* Appends the body, size word first, at the parcel's data position; the
     * list travels as an int32 array, an empty list as count 0. STATUS_OK, or
     * the first failing parcel write's code (STATUS_BAD_VALUE for a list
     * longer than a count can say); nothing is rolled back, so after a
     * failure the size word may still read 0. */
    binder_status_t writeToParcel(AParcel* parcel) const;

    /* Reads a body at the parcel's data position into this record and leaves
     * the position at the body's end, skipping fields of newer versions. The
     * list is resized to the count read; a body without the field (size 4)
     * leaves it as it was, and so does a null array (count -1), whose read
     * fails. STATUS_BAD_VALUE for a size below 4 or one that runs past the
     * largest position, with the position just after the size word;
     * otherwise the failing parcel read's code, or STATUS_OK. */
    binder_status_t readFromParcel(const AParcel* parcel);

    std::string toString() const {
        std::string text = "ConfigsAidl{values: [";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) text += ", ";
            text += std::to_string(values[i]);
        }
        return text + "]}";
    }

    bool operator==(const ConfigsAidl& other) const { return tie() == other.tie(); }
    bool operator!=(const ConfigsAidl& other) const { return tie() != other.tie(); }
    bool operator<(const ConfigsAidl& other) const { return tie() < other.tie(); }
    bool operator<=(const ConfigsAidl& other) const { return tie() <= other.tie(); }
    bool operator>(const ConfigsAidl& other) const { return tie() > other.tie(); }
    bool operator>=(const ConfigsAidl& other) const { return tie() >= other.tie(); }

  private:
    std::tuple<const std::vector<int32_t>&> tie() const { return std::tie(values); }
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
