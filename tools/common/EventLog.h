// The example service's log of the events clients sent it: the last
// `capacity` events, oldest first.
//
// Clients choose the size of what they send, so each event keeps at most
// kMaxTextBytes of its text and kMaxParams of its parameters and records how
// much it dropped; the log's memory is bounded whatever arrives. Not
// thread-safe: the service holds its own lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orbatune::tools {

struct Event {
    uint64_t sequence = 0;  // 1 for the first event the log received
    int32_t code = 0;
    std::string text;
    std::vector<int32_t> params;
    size_t droppedTextBytes = 0;
    size_t droppedParams = 0;
};

class EventLog {
  public:
    static constexpr size_t kDefaultCapacity = 64;
    static constexpr size_t kMaxTextBytes = 256;
    static constexpr size_t kMaxParams = 32;

    // A capacity of 0 is taken as 1.
    explicit EventLog(size_t capacity = kDefaultCapacity)
        : capacity_(capacity == 0 ? 1 : capacity) {}

    // Records an event, dropping the oldest when the log is full. A text cut
    // at kMaxTextBytes is cut before a UTF-8 sequence, never inside one.
    const Event& append(int32_t code, std::string_view text, const std::vector<int32_t>& params);

    // The events kept, oldest first.
    const std::deque<Event>& events() const { return events_; }

    // How many events the log has received, kept or not.
    uint64_t received() const { return received_; }

    size_t capacity() const { return capacity_; }

  private:
    size_t capacity_;
    uint64_t received_ = 0;
    std::deque<Event> events_;
};

}  // namespace orbatune::tools
