/*
 * Summarizes one transaction trace file and prints the result as text or as a single JSON line.
 * The path is opened, checked and wrapped as a stdio stream, which summarizeTrace reads into a
 * TraceSummary, calling back for operation names. Nothing is printed on success until the whole
 * file has been read, so a failed read never leaves half a summary on the output. Failures after
 * any of these steps leave through one helper, which reports them and supplies the exit code.
 */
#include "TraceCommand.h"

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "JsonWriter.h"
#include "TraceSummary.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;

// The names of the interface's operations, from its own constants.
std::string tarvoOperationName(std::string_view descriptor, uint32_t code) {
    // Transaction codes are numbered per interface, so the same number under another descriptor is
    // a different operation. An empty name is returned for a foreign descriptor as well as for an
    // unlisted code.
    if (descriptor != ITarvoAidlInterface::descriptor) return {};
    switch (code) {
        case ITarvoAidlInterface::TRANSACTION_tarvoEvent:
            return "tarvoEvent";
        case ITarvoAidlInterface::TRANSACTION_tarvoGetConfig:
            return "tarvoGetConfig";
        case ITarvoAidlInterface::TRANSACTION_tarvoSetConfig:
            return "tarvoSetConfig";
        case ITarvoAidlInterface::TRANSACTION_getInterfaceVersion:
            return "getInterfaceVersion";
        case ITarvoAidlInterface::TRANSACTION_getInterfaceHash:
            return "getInterfaceHash";
        default:
            return {};
    }
}

ExitCode fail(const ClientInvocation& invocation, const std::string& message, std::FILE* out,
              std::FILE* err) {
    // The JSON error is an addition: the plain line below goes to `err` in both modes.
    if (invocation.json) {
        JsonWriter json;
        json.beginObject().key("command").value("trace").key("file").value(invocation.traceFile);
        json.key("error").beginObject().key("kind").value("io").key("message").value(message);
        json.endObject().endObject();
        std::fprintf(out, "%s\n", json.text().c_str());
    }
    std::fprintf(err, "orbatune: trace: %s\n", message.c_str());
    return ExitCode::kFailed;
}

}  // namespace

ExitCode runTraceCommand(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    const std::string& path = invocation.traceFile;
    // Opened once and read through the descriptor; a FIFO or device would
    // block or never end, so only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(invocation, "cannot open " + path + ": " + std::strerror(errno), out, err);
    struct stat info {};
    // Checking the open descriptor rather than the path ensures that the file tested is the one
    // read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(invocation, path + " is not a regular file", out, err);
    }
    // On success the stream owns `fd`, so fclose releases both; until then each early return has
    // to close `fd` itself.
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return fail(invocation, "cannot read " + path + ": " + std::strerror(errno), out, err);
    }
    TraceSummary summary;
    std::string error;
    const bool read = summarizeTrace(file, tarvoOperationName, &summary, &error);
    // Closed before the result is tested, so both outcomes release the file.
    std::fclose(file);
    if (!read) return fail(invocation, "cannot read " + path + ": " + error, out, err);
    if (invocation.json) {
        JsonWriter json;
        json.beginObject().key("command").value("trace").key("file").value(path);
        writeTraceSummaryJson(summary, json);
        json.endObject();
        std::fprintf(out, "%s\n", json.text().c_str());
    } else {
        std::fputs(formatTraceSummary(summary).c_str(), out);
    }
    return ExitCode::kOk;
}

}  // namespace orbatune::tools
