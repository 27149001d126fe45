/*
 * Maps levels to names and back through one table indexed by the enum's value.
 */
#include "base/LogLevel.h"

namespace binder_host {
namespace {

// In the order of LogLevel, since an index is cast to a level and back.
constexpr const char* kNames[] = {"quiet", "error", "warn", "info", "debug"};

}  // namespace

std::optional<LogLevel> parseLogLevel(std::string_view name) noexcept {
    for (unsigned i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (name == kNames[i]) return static_cast<LogLevel>(i);
    }
    return std::nullopt;
}

const char* logLevelName(LogLevel level) noexcept {
    const auto index = static_cast<unsigned>(level);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "?";
}

}  // namespace binder_host
