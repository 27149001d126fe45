// How the programs that run in the VM report: a line per step passed on
// standard output, and the first failure on standard error, which ends the
// process at once (a guest program has no test framework to unwind to).
// Each line names the program and the role of the process that wrote it,
// since a program's children write to the same console.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace guest_report {

// Set once by the program, before it forks.
inline const char* program = "guest";
// Set by each process as it takes up its part.
inline const char* role = "guest";

[[noreturn]] inline void failNow(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void failNow(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "%s %s: FAILED: ", program, role);
    std::vfprintf(stderr, format, arguments);
    std::fprintf(stderr, "\n");
    va_end(arguments);
    std::fflush(stderr);
    ::_exit(1);
}

inline void passed(const char* what) {
    std::printf("%s %s: ok: %s\n", program, role, what);
}

}  // namespace guest_report
