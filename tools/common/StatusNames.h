// The names of the binder runtime's status codes and exception codes, as a
// person reads them in the tools' output: "STATUS_DEAD_OBJECT (-32)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orbatune::tools {

// "STATUS_DEAD_OBJECT" for STATUS_DEAD_OBJECT, and so on for every STATUS_*
// code; empty for a number that is none of them.
std::string_view statusName(int32_t status);

// "EX_ILLEGAL_ARGUMENT" for EX_ILLEGAL_ARGUMENT, and so on for every EX_*
// code; empty for a number that is none of them.
std::string_view exceptionName(int32_t exception);

// "NAME (number)", or "unknown status (number)" / "unknown exception (number)".
std::string describeStatus(int32_t status);
std::string describeException(int32_t exception);

}  // namespace orbatune::tools
