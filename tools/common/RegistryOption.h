// --registry DIR of both programs.
#pragma once

#include <string>

namespace orbatune::tools {

// Makes `directory` the registry directory of this process's binder
// runtime, in place of whatever BINDER_HOST_REGISTRY says: the host runtime
// reads that variable when it first needs the registry, so this must run
// before the first binder call. The runtime of a device has no registry
// directory and ignores it.
void useRegistryDirectory(const std::string& directory);

}  // namespace orbatune::tools
