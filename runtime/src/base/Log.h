// The runtime's one path to standard error. Every line reads
//   libbinder_ndk: PROGRAM[PID] LEVEL: [CONNECTION: ]MESSAGE
// and is written with one write(), so lines of concurrent threads and of
// processes sharing the descriptor do not interleave.
//
// BINDER_HOST_LOG (quiet, error, warn, info, debug) picks the lines shown;
// it is read once, at the first line logged or asked about. An unknown value
// is reported once and kDefaultLogLevel is used.
#pragma once

#include <cstdarg>

#include "base/LogLevel.h"

namespace binder_host {

// Whether lines of `level` are written; lets a caller skip building them.
// Thread-safe; after the first call one relaxed load.
bool logEnabled(LogLevel level) noexcept;

// printf-style. `connection` names the connection the line is about, or is
// null. A line longer than about 500 bytes is cut.
void logLine(LogLevel level, const char* connection, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4)));
void logLineV(LogLevel level, const char* connection, const char* format, va_list args) noexcept
        __attribute__((format(printf, 3, 0)));

}  // namespace binder_host
