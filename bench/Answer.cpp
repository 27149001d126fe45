/*
 * Derives each answer value by XORing the request value at the same index with one fixed mask, so
 * an answer can be checked from its request alone. The functions that fill an answer and the one
 * that checks it must keep to the same formula.
 */
#include "Answer.h"

namespace orbatune::bench {

namespace {
constexpr int32_t kAnswerMask = 0x5a5a5a5a;
}  // namespace

std::vector<int32_t> answerFor(const std::vector<int32_t>& request) {
    std::vector<int32_t> answer(request.size());
    for (size_t i = 0; i < request.size(); ++i)
        answer[i] = request[i] ^ kAnswerMask;
    return answer;
}

void answerInto(const std::vector<int32_t>& request, std::vector<int32_t>* answer) {
    answer->resize(request.size());
    for (size_t i = 0; i < request.size(); ++i)
        (*answer)[i] = request[i] ^ kAnswerMask;
}

std::vector<int32_t> makeRequest(size_t count) {
    std::vector<int32_t> request(count);
    // Indexes 0, 1 and 2 give 1, 8 and 15.
    for (size_t i = 0; i < count; ++i)
        request[i] = static_cast<int32_t>(i * 7 + 1);
    return request;
}

bool isAnswerFor(const std::vector<int32_t>& request, const std::vector<int32_t>& answer) {
    if (answer.size() != request.size()) return false;
    for (size_t i = 0; i < request.size(); ++i) {
        if (answer[i] != (request[i] ^ kAnswerMask)) return false;
    }
    return true;
}

}  // namespace orbatune::bench
