// The proxy's reply reading: a foreign binder, of a class of the fuzzer's
// own under the interface's descriptor, answers every operation with a
// status and reply bytes from the input. The input is a script of calls,
// each an operation byte and its arguments, followed by the remote side's
// answer byte and sized reply.

#include <cstddef>
#include <cstdint>

#include "harness/FuzzInput.h"
#include "harness/ScriptedBinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orbatune::fuzz::FuzzInput script(data, size);
    orbatune::fuzz::runProxyScript(script);
    return 0;
}
