// The interface's transaction callback on a service of this library, with
// any code, flags and request after the interface's header, or without the
// header: a foreign client's view of the service. The input is that of
// fuzzTarvoService, the driver users fuzz their own services with; this
// fuzzer holds the library's dispatch to its contract on top.

#include <cstddef>
#include <cstdint>

#include "harness/FuzzService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::dispatchToService(data, size);
    return 0;
}
