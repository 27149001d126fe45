/*
 * The StatusAidl record of vendor.zorvik.hardware.orbatune: the outcome code
 * that tarvoGetConfig hands back beside the configuration.
 */
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* A plain value; used by one thread at a time. */
class __attribute__((visibility("default"))) StatusAidl {
  public:
    int32_t code = 0;

    /* "vendor.zorvik.hardware.orbatune.StatusAidl"; never written into a
     * parcel. */
    static const char* descriptor;

    /* Appends the body, size word first, at the parcel's data position.
     * STATUS_OK, or the first failing parcel write's code; nothing is rolled
     * back, so after a failure the size word may still read 0. */
    binder_status_t writeToParcel(AParcel* parcel) const;

    /* Reads a body at the parcel's data position into this record and leaves
     * the position at the body's end, skipping fields of newer versions. A
     * body without the field (size 4) leaves `code` as it was.
     * STATUS_BAD_VALUE for a size below 4 or one that runs past the largest
     * position, with the position just after the size word; otherwise the
     * failing parcel read's code, or STATUS_OK. */
    binder_status_t readFromParcel(const AParcel* parcel);

    std::string toString() const { return "StatusAidl{code: " + std::to_string(code) + "}"; }

    bool operator==(const StatusAidl& other) const { return tie() == other.tie(); }
    bool operator!=(const StatusAidl& other) const { return tie() != other.tie(); }
    bool operator<(const StatusAidl& other) const { return tie() < other.tie(); }
    bool operator<=(const StatusAidl& other) const { return tie() <= other.tie(); }
    bool operator>(const StatusAidl& other) const { return tie() > other.tie(); }
    bool operator>=(const StatusAidl& other) const { return tie() >= other.tie(); }

  private:
    std::tuple<const int32_t&> tie() const { return std::tie(code); }
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
