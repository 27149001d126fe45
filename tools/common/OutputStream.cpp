#include "OutputStream.h"

#include <cerrno>
#include <cstring>

namespace orbatune::tools {

std::string closeOutput(std::FILE* stream) {
    // A write that failed earlier left only the error flag behind; its errno
    // is long gone.
    const bool failedEarlier = std::ferror(stream) != 0;
    errno = 0;
    const bool flushFailed = std::fflush(stream) != 0;
    const int flushError = errno;
    errno = 0;
    const bool closeFailed = std::fclose(stream) != 0;
    const int closeError = errno;
    if (flushFailed && flushError != 0) return std::strerror(flushError);
    if (flushFailed || failedEarlier) return "a write failed";
    // With nothing left to flush, EBADF means the descriptor was closed
    // from the start (">&-") and nothing was ever written to it.
    if (closeFailed && closeError != EBADF) return std::strerror(closeError);
    return "";
}

}  // namespace orbatune::tools
