#pragma once

#include <cstddef>

namespace orbatune::bench {

// Whole-buffer I/O on a blocking stream socket, retried on EINTR and short
// transfers. False on an error or when the peer closed first.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

// A connected AF_UNIX SOCK_STREAM pair, close-on-exec; false on failure.
bool makeStreamPair(int fds[2]);

}  // namespace orbatune::bench
