/*
 * Writes the message, flushes it before abort can lose it, then aborts.
 */
#include "status/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace binder_host {

void fatal(const char* message) noexcept {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace binder_host
