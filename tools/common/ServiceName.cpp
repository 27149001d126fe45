/*
 * Joins a descriptor and an instance with '/', or returns the instance unchanged when it already
 * holds one.
 */
#include "ServiceName.h"

namespace orbatune::tools {

std::string fullServiceName(std::string_view descriptor, std::string_view instance) {
    if (instance.find('/') != std::string_view::npos) return std::string(instance);
    std::string name(descriptor);
    name += '/';
    name.append(instance);
    return name;
}

}  // namespace orbatune::tools
