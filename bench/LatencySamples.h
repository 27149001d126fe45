#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace orbatune::bench {

// Per-call wall times of a round-trip benchmark, published as the counters
// <prefix>p50_ns and <prefix>p99_ns. A floor and the figure divided by it
// record their samples the same way, so the clock reads cost both the same.
class LatencySamples {
  public:
    explicit LatencySamples(const benchmark::State& state) {
        samples_.reserve(static_cast<size_t>(state.max_iterations));
    }

    static int64_t now() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void add(int64_t nanoseconds) { samples_.push_back(nanoseconds); }

    void publish(benchmark::State& state, const std::string& prefix = "") {
        if (samples_.empty()) return;
        state.counters[prefix + "p50_ns"] = percentile(0.50);
        state.counters[prefix + "p99_ns"] = percentile(0.99);
    }

  private:
    double percentile(double fraction) {
        size_t rank = static_cast<size_t>(fraction * static_cast<double>(samples_.size() - 1));
        std::nth_element(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(rank),
                         samples_.end());
        return static_cast<double>(samples_[rank]);
    }

    std::vector<int64_t> samples_;
};

}  // namespace orbatune::bench
