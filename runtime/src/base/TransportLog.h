// One line on standard error for the events a person running a service must
// be able to see: peers refused or cut off, registry trouble. These are
// warnings of the runtime's log (base/Log.h), shown unless BINDER_HOST_LOG
// asks for fewer lines.
#pragma once

#include <chrono>
#include <cstddef>

namespace binder_host {

// printf-style; written as one warn-level line of the runtime's log.
void logTransport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line per interval for an event a peer can repeat at will (a refused
// connection, a failing accept): the lines in between are counted, and the
// next one says how many there were. Used by one thread.
class LogThrottle {
  public:
    explicit LogThrottle(std::chrono::steady_clock::duration interval) noexcept
        : interval_(interval) {}

    // True when a line may be written now; `*held` is then the number of
    // lines held back since the last one.
    bool allow(size_t* held) noexcept;

  private:
    const std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point last_{};
    bool any_ = false;
    size_t held_ = 0;
};

}  // namespace binder_host
