// The text the example service writes when it is asked to dump its state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConfigStore.h"
#include "EventLog.h"

namespace orbatune::tools {

// The service's name, then every stored config by key with the code that
// set it, then the events kept, oldest first. Texts are quoted so that
// whatever clients sent stays on its line.
//
// `args` are the dump's arguments: "configs" and "events" keep only those
// parts (none keeps both); any other argument is named in a line of its own
// after the name, so a person sees why nothing of it shows.
std::string formatDump(std::string_view serviceName, const ConfigStore& configs,
                       const EventLog& events, const std::vector<std::string_view>& args = {});

}  // namespace orbatune::tools
