// One line of the transaction trace, in text or JSON. docs/tracing.md
// describes the fields; `orbatune trace` reads them back, so a change here is
// a change of that format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace binder_host {

enum class TraceDirection : unsigned char { kSend, kServe };
enum class TraceFormat : unsigned char { kText, kJson };

struct TraceRecord {
    int64_t startMicros = 0;  // wall clock when the call started, since the epoch
    TraceDirection direction = TraceDirection::kSend;
    int64_t pid = 0;       // the process writing the line
    int64_t peerPid = -1;  // -1: the transport cannot say
    int64_t peerUid = -1;
    std::string_view descriptor;  // the class's; any bytes
    uint32_t code = 0;
    uint32_t flags = 0;
    uint64_t requestBytes = 0;
    uint64_t replyBytes = 0;
    int32_t status = 0;
    uint64_t durationNs = 0;
};

// Room for any line: a descriptor too long to fit escaped is cut and ends
// in "...".
constexpr size_t kMaxTraceLine = 1024;

// Writes the line for `record`, ending in '\n', into `line` and returns its
// length. The descriptor is escaped as a JSON string in both formats (bytes
// that are not UTF-8 become U+FFFD), so a line never holds a raw control
// character, quote or newline.
size_t formatTraceLine(const TraceRecord& record, TraceFormat format,
                       char (&line)[kMaxTraceLine]) noexcept;

// "2026-12-24T23:05:01.123456Z" for `micros` since the epoch, into `out`
// with a terminating NUL; returns the length (27).
size_t formatUtcMicros(int64_t micros, char (&out)[32]) noexcept;

}  // namespace binder_host
