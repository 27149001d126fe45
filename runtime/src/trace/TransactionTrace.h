// The transaction trace: with BINDER_HOST_TRACE set (a file path, or
// "stderr"), one line per transaction this process sends or serves, in the
// format of TraceLine.h (BINDER_HOST_TRACE_FORMAT=json for JSON lines).
//
// The settings are read once, at the first transaction. The file is opened
// then, once: append-only, not through a symbolic link, created with mode
// 0600, and used only when it is a regular file of this user. A failed write
// stops the trace, with one line in the runtime's log.
#pragma once

#include <atomic>
#include <cstdint>

#include "trace/TraceLine.h"

namespace binder_host {

namespace trace_detail {

enum TraceState : unsigned char { kUnread, kOff, kOnText, kOnJson };
extern std::atomic<unsigned char> gTraceState;
// Reads the settings once (later calls wait for the first) and says
// whether the trace is on.
bool readTraceSettings() noexcept;

}  // namespace trace_detail

// Whether transactions are traced. While the trace is off, this is one
// relaxed load and one branch that is always predicted right: the state
// changes at most twice in a process's life (read, and stopped after a
// failed write).
inline bool transactionTraceOn() noexcept {
    const unsigned char state = trace_detail::gTraceState.load(std::memory_order_relaxed);
    if (__builtin_expect(state == trace_detail::kOff, 1)) return false;
    return state != trace_detail::kUnread || trace_detail::readTraceSettings();
}

// The clocks when a traced transaction starts.
struct TraceStart {
    int64_t wallMicros;
    int64_t steadyNs;

    static TraceStart now() noexcept;
};

// Writes the line for one finished transaction: `record` with its start
// time and duration filled in from `start` and the clock now. Does nothing
// when the trace is off (also when it stopped during the call).
void writeTrace(const TraceStart& start, TraceRecord record) noexcept;

}  // namespace binder_host
