// The runtime's log levels and their names in BINDER_HOST_LOG.
#pragma once

#include <optional>
#include <string_view>

namespace binder_host {

// Ordered: a level shows its own lines and those of every level before it.
enum class LogLevel : unsigned char { kQuiet, kError, kWarn, kInfo, kDebug };

// What is logged when BINDER_HOST_LOG is unset or not understood: every line
// the runtime has always written is a warning or an error.
constexpr LogLevel kDefaultLogLevel = LogLevel::kWarn;

// "quiet", "error", "warn", "info", "debug"; nothing for any other text.
std::optional<LogLevel> parseLogLevel(std::string_view name) noexcept;

// The name a line of `level` carries ("error", ...).
const char* logLevelName(LogLevel level) noexcept;

}  // namespace binder_host
