// VINTF manifest fragments: any bytes a file in the manifest directory may
// hold. A fragment is taken whole or refused with a reason, and every
// instance it declares has the full form "package.IName/instance".

#include <string>
#include <string_view>
#include <vector>

#include "harness/FuzzCheck.h"
#include "process/VintfFragment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> instances{"before"};
    std::string error;
    if (!binder_host::process::parseVintfFragment(bytes, &instances, &error)) {
        FUZZ_CHECK(instances.size() == 1 && instances[0] == "before",
                   "a refused fragment changed the list");
        return 0;
    }
    FUZZ_CHECK(error.empty(), "an accepted fragment has an error");
    for (size_t i = 1; i < instances.size(); ++i) {
        const std::string& instance = instances[i];
        const size_t slash = instance.find('/');
        FUZZ_CHECK(slash != std::string::npos && slash + 1 < instance.size() &&
                           instance.find('/', slash + 1) == std::string::npos,
                   "an instance without exactly one '/'");
        const size_t dot = instance.rfind('.', slash);
        FUZZ_CHECK(dot != std::string::npos && dot > 0 && dot + 1 < slash,
                   "an instance without a package and an interface name");
    }
    return 0;
}
