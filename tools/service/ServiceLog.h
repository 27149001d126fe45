// The example service's log on standard error, at a chosen verbosity.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "ServiceCommandLine.h"

namespace orbatune::tools {

// Safe to use from every serving thread: each line is written whole.
class ServiceLog {
  public:
    explicit ServiceLog(Verbosity verbosity, std::FILE* out = stderr)
        : verbosity_(verbosity), out_(out) {}

    // Whether lines of `level` are written; lets a caller skip building them.
    bool enabled(Verbosity level) const { return level <= verbosity_; }

    // Writes "<UTC time> orbatune-service: <line>" when `level` is enabled,
    // the time as in "2026-12-24T23:05:01.123456Z".
    void write(Verbosity level, const std::string& line);

  private:
    const Verbosity verbosity_;
    std::FILE* const out_;
    std::mutex lock_;
};

}  // namespace orbatune::tools
