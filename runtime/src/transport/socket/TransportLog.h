// One line on standard error for the events a person running a service must
// be able to see: peers refused or cut off, registry trouble.
#pragma once

namespace binder_host::socket {

// printf-style; the line is prefixed with "libbinder_ndk: " and written with
// one write so that lines of concurrent threads do not interleave.
void logTransport(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace binder_host::socket
