// Fuzzes ExampleService through its transaction callback: every code, with
// well-formed and malformed requests (see TarvoServiceFuzzer.h). Built by
// orbatune_add_service_fuzzer: a libFuzzer program with clang,
//   orbatune-example-service-fuzzer -max_total_time=60 corpus/
// and a program that replays the files it is given with other compilers.
#include <aidl/vendor/zorvik/hardware/orbatune/fuzzing/TarvoServiceFuzzer.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "../service/ExampleService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One service for the whole run, as a long-running service process has;
    // never released, so nothing runs down while libFuzzer exits.
    static const auto* const service =
            new std::shared_ptr<ExampleService>(ndk::SharedRefBase::make<ExampleService>());
    aidl::vendor::zorvik::hardware::orbatune::fuzzTarvoService(*service, data, size);
    return 0;
}
