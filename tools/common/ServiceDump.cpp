#include "ServiceDump.h"

#include "TextFormat.h"

namespace orbatune::tools {

std::string formatDump(std::string_view serviceName, const ConfigStore& configs,
                       const EventLog& events) {
    std::string out(serviceName);
    out += "\nconfigs: " + std::to_string(configs.size()) + " of at most " +
           std::to_string(configs.capacity()) + "\n";
    for (const ConfigEntry& entry : configs.entries()) {
        out += "  " + std::to_string(entry.key) + " = " + std::to_string(entry.value) + " (code " +
               std::to_string(entry.code) + ")\n";
    }
    out += "events: " + std::to_string(events.received()) + " received, the last " +
           std::to_string(events.events().size()) + " kept (at most " +
           std::to_string(events.capacity()) + ")\n";
    for (const Event& event : events.events()) {
        out += "  #" + std::to_string(event.sequence) + " code " + std::to_string(event.code) +
               " " + quoteText(event.text);
        if (event.droppedTextBytes > 0) {
            out += " (" + std::to_string(event.droppedTextBytes) + " more bytes dropped)";
        }
        out += " " + formatIntList(event.params);
        if (event.droppedParams > 0) {
            out += " (" + std::to_string(event.droppedParams) + " more params dropped)";
        }
        out += "\n";
    }
    return out;
}

}  // namespace orbatune::tools
