// The runtime's one way to stop the process on a broken invariant of its own
// (never on bad input from a peer: that is an ordinary error status).
#pragma once

namespace binder_host {

// Prints `message` and a newline to stderr and aborts.
[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace binder_host
