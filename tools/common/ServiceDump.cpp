/*
 * Builds the whole dump as one string: the name line, a line for each unknown argument, then the
 * chosen parts. formatDump picks the parts from the arguments, and one helper per part appends to
 * the same string. The order of the parts is fixed, so "events configs" still shows configs first.
 */
#include "ServiceDump.h"

#include "TextFormat.h"

namespace orbatune::tools {
namespace {

constexpr std::string_view kConfigsPart = "configs";
constexpr std::string_view kEventsPart = "events";

void appendConfigs(std::string& out, const ConfigStore& configs) {
    out += "configs: " + std::to_string(configs.size()) + " of at most " +
           std::to_string(configs.capacity()) + "\n";
    for (const ConfigEntry& entry : configs.entries()) {
        out += "  " + std::to_string(entry.key) + " = " + std::to_string(entry.value) + " (code " +
               std::to_string(entry.code) + ")\n";
    }
}

void appendEvents(std::string& out, const EventLog& events) {
    out += "events: " + std::to_string(events.received()) + " received, the last " +
           std::to_string(events.events().size()) + " kept (at most " +
           std::to_string(events.capacity()) + ")\n";
    for (const Event& event : events.events()) {
        out += "  #" + std::to_string(event.sequence) + " code " + std::to_string(event.code) +
               " " + quoteText(event.text);
        // The note stands outside the quotes, so it cannot be mistaken for text the client sent.
        if (event.droppedTextBytes > 0) {
            out += " (" + std::to_string(event.droppedTextBytes) + " more bytes dropped)";
        }
        out += " " + formatIntList(event.params);
        if (event.droppedParams > 0) {
            out += " (" + std::to_string(event.droppedParams) + " more params dropped)";
        }
        out += "\n";
    }
}

}  // namespace

std::string formatDump(std::string_view serviceName, const ConfigStore& configs,
                       const EventLog& events, const std::vector<std::string_view>& args) {
    std::string out(serviceName);
    out += "\n";
    // Without arguments both parts start switched on; otherwise both start off and each known word
    // switches its own on. If only unknown words are given, the dump is the name and the lines
    // about them.
    bool withConfigs = args.empty();
    bool withEvents = args.empty();
    for (std::string_view arg : args) {
        if (arg == kConfigsPart) {
            withConfigs = true;
        } else if (arg == kEventsPart) {
            withEvents = true;
        } else {
            // Quoting keeps an argument with a line break on one line.
            out += "unknown dump argument " + quoteText(arg) +
                   " (known: " + std::string(kConfigsPart) + ", " + std::string(kEventsPart) +
                   ")\n";
        }
    }
    if (withConfigs) appendConfigs(out, configs);
    if (withEvents) appendEvents(out, events);
    return out;
}

}  // namespace orbatune::tools
