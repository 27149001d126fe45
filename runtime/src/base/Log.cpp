/*
 * Builds each log line in a stack buffer and sends it to standard error. The public calls first
 * compare the line's level with a cached one, so an unwanted line is not formatted. The first such
 * check reads the environment under a mutex; later ones need just an atomic load.
 */
#include "base/Log.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace binder_host {
namespace {

// kUnread until the environment is read; a level after. Read with relaxed
// loads: the level is one byte, and it holds no other data a reader needs.
constexpr unsigned char kUnread = 0xff;
std::atomic<unsigned char> gLevel{kUnread};
// Makes threads that log first at the same moment agree on one reading, so a bad value is reported
// once.
std::mutex gReadLock;

constexpr char kPrefix[] = "libbinder_ndk: ";

// The name the process was started with, without its directory.
const char* programName() noexcept {
    return program_invocation_short_name != nullptr && program_invocation_short_name[0] != '\0'
                   ? program_invocation_short_name
                   : "?";
}

void writeWholeLine(const char* line, size_t length) noexcept {
    // Nothing useful can be done when standard error is gone.
    ssize_t written;
    do {
        written = ::write(STDERR_FILENO, line, length);
    } while (written < 0 && errno == EINTR);
}

void formatAndWrite(LogLevel level, const char* connection, const char* format,
                    va_list args) noexcept {
    char line[512];
    // The last byte is kept for the newline.
    constexpr size_t kRoom = sizeof line - 1;
    int head = std::snprintf(line, kRoom, "%s%s[%d] %s: ", kPrefix, programName(),
                             static_cast<int>(getpid()), logLevelName(level));
    if (head < 0) return;
    // snprintf returns the length it wanted, not what fitted, so each step is clamped to 510. A
    // head of 600 gives length 510 and leaves one byte of room, enough for the NUL, which the
    // newline then overwrites.
    size_t length = std::min(static_cast<size_t>(head), kRoom - 1);
    if (connection != nullptr) {
        const int more = std::snprintf(line + length, kRoom - length, "%s: ", connection);
        if (more < 0) return;
        length = std::min(length + static_cast<size_t>(more), kRoom - 1);
    }
    const int message = std::vsnprintf(line + length, kRoom - length, format, args);
    if (message < 0) return;
    length = std::min(length + static_cast<size_t>(message), kRoom - 1);
    line[length++] = '\n';
    writeWholeLine(line, length);
}

// Writes directly instead of through logLine: readLevel calls this with gReadLock held and gLevel
// still kUnread, so logLine would come back to readLevel and lock the mutex again.
void reportUnknown(const char* value) noexcept {
    char line[256];
    const int length = std::snprintf(
            line, sizeof line,
            "%s%s[%d] warn: BINDER_HOST_LOG=%.64s is not one of quiet, error, warn, info, debug; "
            "using %s\n",
            kPrefix, programName(), static_cast<int>(getpid()), value,
            logLevelName(kDefaultLogLevel));
    if (length > 0) writeWholeLine(line, std::min(static_cast<size_t>(length), sizeof line - 1));
}

LogLevel readLevel() noexcept {
    std::lock_guard<std::mutex> guard(gReadLock);
    // Looked at again under the lock: another thread may have stored the level while this one
    // waited.
    const unsigned char known = gLevel.load(std::memory_order_relaxed);
    if (known != kUnread) return static_cast<LogLevel>(known);
    LogLevel level = kDefaultLogLevel;
    if (const char* value = std::getenv("BINDER_HOST_LOG"); value != nullptr) {
        if (std::optional<LogLevel> parsed = parseLogLevel(value)) {
            level = *parsed;
        } else {
            reportUnknown(value);
        }
    }
    gLevel.store(static_cast<unsigned char>(level), std::memory_order_relaxed);
    return level;
}

LogLevel currentLevel() noexcept {
    const unsigned char known = gLevel.load(std::memory_order_relaxed);
    return known != kUnread ? static_cast<LogLevel>(known) : readLevel();
}

}  // namespace

// kQuiet is a setting, not a level for lines, so a line given it is dropped. At warn (2), error
// (1) passes and info (3) does not.
bool logEnabled(LogLevel level) noexcept {
    return level != LogLevel::kQuiet && level <= currentLevel();
}

void logLine(LogLevel level, const char* connection, const char* format, ...) noexcept {
    if (!logEnabled(level)) return;
    va_list args;
    va_start(args, format);
    formatAndWrite(level, connection, format, args);
    va_end(args);
}

// Leaves va_end to the caller, who must not read `args` again afterwards.
void logLineV(LogLevel level, const char* connection, const char* format, va_list args) noexcept {
    if (!logEnabled(level)) return;
    formatAndWrite(level, connection, format, args);
}

}  // namespace binder_host
