// The interface's transaction callback on a service of this library, with
// any code, flags and request bytes after the interface's header: a foreign
// client's view of the service. The input is a byte whose lowest bit drops
// the interface's header (reaching the runtime's own codes and the header
// check), the code and the flags (each four bytes, little-endian), then the
// request.

#include <cstddef>
#include <cstdint>

#include "harness/FuzzInput.h"
#include "harness/FuzzService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orbatune::fuzz::RequestHead;
    orbatune::fuzz::FuzzInput input(data, size);
    const RequestHead head = (input.takeByte() & 1) != 0 ? RequestHead::kNone : RequestHead::kInterface;
    const uint32_t code = input.takeU32();
    const uint32_t flags = input.takeU32();
    orbatune::fuzz::dispatchToService(head, code, flags, input.takeRest());
    return 0;
}
