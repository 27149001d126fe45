#include "ServiceLog.h"

#include <time.h>

namespace orbatune::tools {
namespace {

// UTC with microseconds, as the runtime's transaction trace stamps its lines,
// so that the two can be read side by side.
std::string utcNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  now.tv_nsec / 1000);
    return text;
}

}  // namespace

void ServiceLog::write(Verbosity level, const std::string& line) {
    if (!enabled(level)) return;
    const std::string stamp = utcNow();
    std::lock_guard<std::mutex> hold(lock_);
    std::fprintf(out_, "%s orbatune-service: %s\n", stamp.c_str(), line.c_str());
    // A person watching the log, or a test waiting for a line, sees each
    // call as it happens even when standard error is a pipe.
    std::fflush(out_);
}

}  // namespace orbatune::tools
