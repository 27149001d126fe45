/*
 * Sends transport events to the log as warnings and limits how often repeated ones are written.
 */
#include "base/TransportLog.h"

#include <cstdarg>

#include "base/Log.h"

namespace binder_host {

void logTransport(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLineV(LogLevel::kWarn, nullptr, format, args);
    va_end(args);
}

bool LogThrottle::allow(size_t* held) noexcept {
    const auto now = std::chrono::steady_clock::now();
    // A refused call leaves last_ alone, so steady repeats cannot postpone the next line.
    if (any_ && now - last_ < interval_) {
        ++held_;
        return false;
    }
    any_ = true;
    last_ = now;
    *held = held_;
    held_ = 0;
    return true;
}

}  // namespace binder_host
