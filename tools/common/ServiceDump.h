// The text the example service writes when it is asked to dump its state.
#pragma once

#include <string>
#include <string_view>

#include "ConfigStore.h"
#include "EventLog.h"

namespace orbatune::tools {

// The service's name, then every stored config by key with the code that
// set it, then the events kept, oldest first. Texts are quoted so that
// whatever clients sent stays on its line.
std::string formatDump(std::string_view serviceName, const ConfigStore& configs,
                       const EventLog& events);

}  // namespace orbatune::tools
