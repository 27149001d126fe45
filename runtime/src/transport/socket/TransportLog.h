// One line on standard error for the events a person running a service must
// be able to see: peers refused or cut off, registry trouble. These are
// warnings of the runtime's log (log/Log.h), shown unless BINDER_HOST_LOG
// asks for fewer lines.
#pragma once

namespace binder_host::socket {

// printf-style; written as one warn-level line of the runtime's log.
void logTransport(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace binder_host::socket
