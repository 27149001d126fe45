#include "trace/TransactionTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/Log.h"

namespace binder_host {
namespace trace_detail {

std::atomic<unsigned char> gTraceState{kUnread};

}  // namespace trace_detail

namespace {

using trace_detail::gTraceState;

std::mutex gReadLock;
// Set before the state turns on (release) and read after an acquire load,
// so a writer always sees the descriptor its state stands for. Never closed
// once in use: a thread may be writing while another stops the trace.
std::atomic<int> gTraceFd{-1};

int64_t clockNanos(clockid_t clock) noexcept {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The trace file, opened as the header says; -1 (with the reason logged)
// when it cannot be used. Opened without blocking, so that a FIFO nobody
// reads cannot hold the first transaction; it is refused as not a file.
int openTraceFile(const char* path) noexcept {
    const int fd = ::open(
            path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
            0600);
    if (fd < 0) {
        logLine(LogLevel::kError, nullptr, "cannot open the transaction trace %s: %s", path,
                std::strerror(errno));
        return -1;
    }
    struct stat info {};
    const char* refusal = nullptr;
    if (fstat(fd, &info) != 0) {
        refusal = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_uid != geteuid()) {
        refusal = "the file belongs to another user";
    }
    if (refusal != nullptr) {
        logLine(LogLevel::kError, nullptr, "not tracing transactions to %s: %s", path, refusal);
        ::close(fd);
        return -1;
    }
    return fd;
}

trace_detail::TraceState readFormat() noexcept {
    const char* format = std::getenv("BINDER_HOST_TRACE_FORMAT");
    if (format == nullptr || format[0] == '\0' || std::strcmp(format, "text") == 0) {
        return trace_detail::kOnText;
    }
    if (std::strcmp(format, "json") == 0) return trace_detail::kOnJson;
    logLine(LogLevel::kWarn, nullptr,
            "BINDER_HOST_TRACE_FORMAT=%.64s is not text or json; using text", format);
    return trace_detail::kOnText;
}

void stopAfterFailedWrite(int error) noexcept {
    unsigned char state = gTraceState.load(std::memory_order_relaxed);
    // Only the thread that turns the trace off says so.
    while (state != trace_detail::kOff) {
        if (gTraceState.compare_exchange_weak(state, trace_detail::kOff,
                                              std::memory_order_relaxed)) {
            logLine(LogLevel::kError, nullptr,
                    "cannot write the transaction trace: %s; tracing stops",
                    error != 0 ? std::strerror(error) : "short write");
            return;
        }
    }
}

}  // namespace

bool trace_detail::readTraceSettings() noexcept {
    std::lock_guard<std::mutex> guard(gReadLock);
    const unsigned char known = gTraceState.load(std::memory_order_acquire);
    if (known != kUnread) return known != kOff;
    // The log's setting is read at the first transaction too, so that a
    // wrong BINDER_HOST_LOG is reported even by a process that logs nothing.
    (void)logEnabled(LogLevel::kError);
    const char* target = std::getenv("BINDER_HOST_TRACE");
    if (target == nullptr || target[0] == '\0') {
        gTraceState.store(kOff, std::memory_order_relaxed);
        return false;
    }
    const int fd = std::strcmp(target, "stderr") == 0 ? STDERR_FILENO : openTraceFile(target);
    if (fd < 0) {
        gTraceState.store(kOff, std::memory_order_relaxed);
        return false;
    }
    const TraceState format = readFormat();
    logLine(LogLevel::kInfo, nullptr, "tracing transactions to %s as %s", target,
            format == kOnJson ? "json" : "text");
    gTraceFd.store(fd, std::memory_order_relaxed);
    gTraceState.store(format, std::memory_order_release);
    return true;
}

TraceStart TraceStart::now() noexcept {
    return TraceStart{clockNanos(CLOCK_REALTIME) / 1000, clockNanos(CLOCK_MONOTONIC)};
}

void writeTrace(const TraceStart& start, TraceRecord record) noexcept {
    const int64_t end = clockNanos(CLOCK_MONOTONIC);
    const unsigned char state = gTraceState.load(std::memory_order_acquire);
    if (state != trace_detail::kOnText && state != trace_detail::kOnJson) return;
    record.startMicros = start.wallMicros;
    record.durationNs = end > start.steadyNs ? static_cast<uint64_t>(end - start.steadyNs) : 0;
    char line[kMaxTraceLine];
    const size_t length = formatTraceLine(
            record, state == trace_detail::kOnJson ? TraceFormat::kJson : TraceFormat::kText, line);
    const int fd = gTraceFd.load(std::memory_order_relaxed);
    // One write per line: with O_APPEND, lines of threads and of processes
    // sharing the file never mix. A retry after a partial write could land
    // after another line, so a partial write stops the trace too.
    ssize_t written;
    do {
        written = ::write(fd, line, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return stopAfterFailedWrite(errno);
    if (static_cast<size_t>(written) != length) stopAfterFailedWrite(0);
}

}  // namespace binder_host
