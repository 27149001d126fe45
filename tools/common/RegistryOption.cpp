#include "RegistryOption.h"

#include <cstdlib>

namespace orbatune::tools {

void useRegistryDirectory(const std::string& directory) {
    // The variable is the runtime's one input for the directory; setting it
    // keeps the client's own view of the registry (for list) the same.
    setenv("BINDER_HOST_REGISTRY", directory.c_str(), 1);
}

}  // namespace orbatune::tools
