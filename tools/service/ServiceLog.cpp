#include "ServiceLog.h"

namespace orbatune::tools {

void ServiceLog::write(Verbosity level, const std::string& line) {
    if (!enabled(level)) return;
    std::lock_guard<std::mutex> hold(lock_);
    std::fprintf(out_, "orbatune-service: %s\n", line.c_str());
    // A person watching the log, or a test waiting for a line, sees each
    // call as it happens even when standard error is a pipe.
    std::fflush(out_);
}

}  // namespace orbatune::tools
