// The name under which a service instance of the interface is registered.
#pragma once

#include <string>
#include <string_view>

namespace orbatune::tools {

// The instance the tools use when none is given.
inline constexpr std::string_view kDefaultInstance = "default";

// "<descriptor>/<instance>", as services of an interface are registered on a
// device. An `instance` that already holds a '/' is taken as the whole name,
// so the tools can reach a service registered under any name.
std::string fullServiceName(std::string_view descriptor, std::string_view instance);

}  // namespace orbatune::tools
