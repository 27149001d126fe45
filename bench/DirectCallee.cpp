/*
 * Keeps the one implementation, which forwards to answerFor, out of callers' sight behind a
 * factory returning the interface.
 */
#include "DirectCallee.h"

#include "Answer.h"

namespace orbatune::bench {

namespace {

class AnsweringCallee : public DirectCallee {
  public:
    std::vector<int32_t> answer(const std::vector<int32_t>& request) override {
        return answerFor(request);
    }
};

}  // namespace

std::unique_ptr<DirectCallee> makeDirectCallee() {
    return std::make_unique<AnsweringCallee>();
}

}  // namespace orbatune::bench
