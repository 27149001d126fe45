/*
 * Passes a printf-style message and its arguments on to the general logger as a warning.
 */
#include "transport/socket/TransportLog.h"

#include <cstdarg>

#include "log/Log.h"

namespace binder_host::socket {

void logTransport(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLineV(LogLevel::kWarn, nullptr, format, args);
    va_end(args);
}

}  // namespace binder_host::socket
