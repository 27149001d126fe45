#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbatune::bench {

// The work behind every tarvoGetConfig answer in the suite, and behind the
// direct call it is measured against: a new list as long as the request.
std::vector<int32_t> answerFor(const std::vector<int32_t>& request);

// The same answer written into `answer`, which keeps its capacity: the
// service's side of a call, so that a figure counts the heap use of the
// runtime and the interface library, not of the answer.
void answerInto(const std::vector<int32_t>& request, std::vector<int32_t>* answer);

// A request of `count` values whose answer is checked cheaply.
std::vector<int32_t> makeRequest(size_t count);

// True when `answer` is answerFor(request).
bool isAnswerFor(const std::vector<int32_t>& request, const std::vector<int32_t>& answer);

}  // namespace orbatune::bench
