// The parcelable records read from a peer's bytes, written back and read
// again.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include "FuzzCheck.h"

namespace orbatune::fuzz {

// Reads records of type `Record` one after another from `parcel`, each into
// a copy of `initial`, until a read fails or the data ends. Aborts
// (FUZZ_CHECK) when a read that succeeds does not end at the position its
// size word gives, when a read refused for its size changes the record, or
// when a record that was read does not read back equal after it is written
// again.
template <typename Record>
void readRecordsAndWriteBack(const AParcel* parcel, const Record& initial) {
    // A few records are enough to reach bodies at positions other than 0.
    for (int i = 0; i < 4; ++i) {
        const int32_t start = AParcel_getDataPosition(parcel);
        if (start >= AParcel_getDataSize(parcel)) return;
        int32_t size = 0;
        const bool haveSize = AParcel_readInt32(parcel, &size) == STATUS_OK;
        AParcel_setDataPosition(parcel, start);

        Record record = initial;
        const binder_status_t status = record.readFromParcel(parcel);
        if (status == STATUS_BAD_VALUE && haveSize && (size < 4 || start > INT32_MAX - size)) {
            FUZZ_CHECK(record == initial, "record refused for its size was changed");
        }
        if (status != STATUS_OK) return;
        FUZZ_CHECK(haveSize && AParcel_getDataPosition(parcel) == start + size,
                   "record read does not end where its size says");

        ndk::ScopedAParcel copy(AParcel_create());
        FUZZ_CHECK(copy.get() != nullptr, "AParcel_create failed");
        FUZZ_CHECK(record.writeToParcel(copy.get()) == STATUS_OK,
                   "record that was read cannot be written");
        AParcel_setDataPosition(copy.get(), 0);
        Record again;
        FUZZ_CHECK(again.readFromParcel(copy.get()) == STATUS_OK,
                   "written record does not read back");
        FUZZ_CHECK(again == record, "record reads back different after writing it again");
        FUZZ_CHECK(AParcel_getDataPosition(copy.get()) == AParcel_getDataSize(copy.get()),
                   "written record is not read to its end");
        // The next body starts where this one ends; past the data, stop.
        if (start + size > AParcel_getDataSize(parcel)) return;
    }
}

}  // namespace orbatune::fuzz
