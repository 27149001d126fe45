#include "transport/socket/TransportLog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace binder_host::socket {

void logTransport(const char* format, ...) {
    static constexpr char kPrefix[] = "libbinder_ndk: ";
    char line[512];
    std::memcpy(line, kPrefix, sizeof kPrefix - 1);
    va_list args;
    va_start(args, format);
    const int written =
            std::vsnprintf(line + sizeof kPrefix - 1, sizeof line - sizeof kPrefix, format, args);
    va_end(args);
    if (written < 0) return;
    size_t length = sizeof kPrefix - 1 +
                    std::min(static_cast<size_t>(written), sizeof line - sizeof kPrefix - 1);
    line[length++] = '\n';
    // Nothing useful can be done when standard error is gone.
    ssize_t ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
}

bool LogThrottle::allow(size_t* held) noexcept {
    const auto now = std::chrono::steady_clock::now();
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

}  // namespace binder_host::socket
