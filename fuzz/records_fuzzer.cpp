// The two records' readFromParcel on arbitrary bodies, each successful read
// written back and read again. The first byte chooses the record and whether
// the reader starts from a record that already holds values (so a body
// without the field shows whether they are kept).

#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include "harness/FuzzInput.h"
#include "harness/ParcelBytes.h"
#include "harness/RecordRoundTrip.h"

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::FuzzInput input(data, size);
    const uint8_t choice = input.takeByte();
    const ndk::ScopedAParcel parcel = orbatune::fuzz::parcelFromBytes(input.takeRest());
    const bool filled = (choice & 2) != 0;
    if ((choice & 1) == 0) {
        orbatune::fuzz::readRecordsAndWriteBack(parcel.get(),
                                                filled ? StatusAidl{7} : StatusAidl{});
    } else {
        orbatune::fuzz::readRecordsAndWriteBack(parcel.get(),
                                                filled ? ConfigsAidl{{5, -6, 7}} : ConfigsAidl{});
    }
    return 0;
}
