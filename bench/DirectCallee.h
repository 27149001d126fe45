#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orbatune::bench {

// The in-process floor: the cheapest call that still does what a
// tarvoGetConfig does for its caller, a virtual call that takes a list and
// returns a new one by value. Its implementation lives in another file so
// the call cannot be inlined or devirtualised.
class DirectCallee {
  public:
    virtual ~DirectCallee() = default;
    virtual std::vector<int32_t> answer(const std::vector<int32_t>& request) = 0;
};

std::unique_ptr<DirectCallee> makeDirectCallee();

}  // namespace orbatune::bench
