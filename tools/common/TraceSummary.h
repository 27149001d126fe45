// What `orbatune trace` makes of a trace file: the calls per direction,
// interface and code, their latency percentiles, the failed ones, and the
// lines it could not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "JsonWriter.h"
#include "TraceLineParser.h"

namespace orbatune::tools {

// A name for `code` of the interface `descriptor` ("tarvoGetConfig"), or
// empty when the caller does not know it.
using OperationNamer = std::function<std::string(std::string_view descriptor, uint32_t code)>;

struct TraceCallGroup {
    TraceDirection direction = TraceDirection::kSend;
    std::string descriptor;
    uint32_t code = 0;
    std::string operation;  // from the namer, else the code's own form
    uint64_t calls = 0;
    uint64_t failed = 0;  // status not STATUS_OK
    // Nearest-rank percentiles of the durations, in nanoseconds.
    uint64_t p50Ns = 0;
    uint64_t p90Ns = 0;
    uint64_t p99Ns = 0;
    uint64_t maxNs = 0;
};

struct TraceStatusCount {
    int32_t status = 0;
    uint64_t count = 0;
};

struct TraceSummary {
    uint64_t lines = 0;  // entries read, malformed ones not counted
    uint64_t malformed = 0;
    // The first few malformed lines: 1-based line number and the reason.
    std::vector<std::pair<uint64_t, std::string>> malformedExamples;
    std::vector<TraceCallGroup> groups;      // by direction, descriptor, code
    std::vector<TraceStatusCount> failures;  // by status
};

// How many malformed lines a summary shows by number and reason.
constexpr size_t kMalformedExamples = 5;
// A longer line is malformed without being read whole.
constexpr size_t kMaxTraceLineBytes = 64 * 1024;

// Reads the trace in `file` to its end. False, with errno's reason in
// `*error`, when reading fails; a malformed line is counted, not a failure.
bool summarizeTrace(std::FILE* file, const OperationNamer& namer, TraceSummary* summary,
                    std::string* error);

// The name shown for `code` when the namer has none: the runtime's own
// codes, four printable characters packed above the call range, show as
// those characters ("_PNG"); any other code as its decimal number.
std::string defaultOperationName(uint32_t code);

// The summary as a table for a person, and as one JSON object (the members
// after "command" and "file").
std::string formatTraceSummary(const TraceSummary& summary);
void writeTraceSummaryJson(const TraceSummary& summary, JsonWriter& json);

}  // namespace orbatune::tools
