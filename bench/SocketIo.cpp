/*
 * Moves whole buffers through a stream descriptor by looping over write and read, with a running
 * count that marks where the next transfer resumes.
 */
#include "SocketIo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orbatune::bench {

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero means end of stream: the count would stop growing and the loop would never end. A
        // zero-size request succeeds without reading.
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool makeStreamPair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

}  // namespace orbatune::bench
