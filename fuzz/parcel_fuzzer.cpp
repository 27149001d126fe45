// The runtime's parcel reads on arbitrary data: every typed read, arrays and
// strings through allocators, status headers and binders, at positions the
// input chooses. The input is a length byte, that many operation bytes, then
// the parcel's data.

#include <cstddef>
#include <cstdint>

#include "harness/FuzzInput.h"
#include "harness/ParcelBytes.h"
#include "harness/ParcelReads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::FuzzInput input(data, size);
    const std::vector<uint8_t> ops = input.takeSizedBytes();
    const ndk::ScopedAParcel parcel = orbatune::fuzz::parcelFromBytes(input.takeRest());
    orbatune::fuzz::FuzzInput opInput(ops.data(), ops.size());
    orbatune::fuzz::runParcelReads(parcel.get(), opInput);
    return 0;
}
