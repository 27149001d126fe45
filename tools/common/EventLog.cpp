#include "EventLog.h"

#include <algorithm>

namespace orbatune::tools {
namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// The longest prefix of `text` of at most `limit` bytes that does not end in
// the middle of a UTF-8 sequence. Text that is not UTF-8 at all is cut at
// most three bytes short of the limit.
size_t cutPoint(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    for (int step = 0; step < 3 && cut > 0 && isContinuationByte(text[cut]); ++step)
        --cut;
    return isContinuationByte(text[cut]) ? limit : cut;
}

}  // namespace

const Event& EventLog::append(int32_t code, std::string_view text,
                              const std::vector<int32_t>& params) {
    ++received_;
    while (events_.size() >= capacity_)
        events_.pop_front();
    Event event;
    event.sequence = received_;
    event.code = code;
    const size_t keptText = cutPoint(text, kMaxTextBytes);
    event.text.assign(text.substr(0, keptText));
    event.droppedTextBytes = text.size() - keptText;
    const size_t keptParams = std::min(params.size(), kMaxParams);
    event.params.assign(params.begin(), params.begin() + static_cast<ptrdiff_t>(keptParams));
    event.droppedParams = params.size() - keptParams;
    events_.push_back(std::move(event));
    return events_.back();
}

}  // namespace orbatune::tools
