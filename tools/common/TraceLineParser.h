// Reads back one line of the binder runtime's transaction trace
// (BINDER_HOST_TRACE), in either of its formats: the text form or a JSON
// line. docs/tracing.md describes both.
//
// The line comes from a file anyone may have edited, so it is parsed
// strictly: every field present once, in the text form in its order, each
// value of its type and range, nothing after the last field. Anything else
// is refused with a reason, never half read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbatune::tools {

enum class TraceDirection { kSend, kServe };

struct TraceEntry {
    std::string time;  // "2026-12-24T23:05:01.123456Z"
    TraceDirection direction = TraceDirection::kSend;
    int64_t pid = 0;
    int64_t peerPid = -1;  // -1 when the transport could not say
    int64_t peerUid = -1;
    std::string descriptor;  // decoded from its JSON string
    uint32_t code = 0;
    uint32_t flags = 0;  // binder_flags_t bits
    uint64_t requestBytes = 0;
    uint64_t replyBytes = 0;
    int32_t status = 0;  // binder_status_t
    uint64_t durationNs = 0;
};

// The entry of `line` (without its newline), or nothing with a one-line
// reason in `*error` when `error` is not null.
std::optional<TraceEntry> parseTraceLine(std::string_view line, std::string* error);

}  // namespace orbatune::tools
