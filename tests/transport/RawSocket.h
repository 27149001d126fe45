// Raw Unix sockets at a path, for tests that play a peer or plant an entry
// by hand. Only system calls, so that they can run in a child forked from a
// process with threads.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace binder_host::testing {

// The address of `path`; the path must fit sun_path (the tests' do).
inline sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Waits at most `timeoutMs` for `fd` to become readable; then reads. The
// byte count, 0 at end of stream, -1 on error or when nothing came.
inline ssize_t readWithin(int fd, void* buffer, size_t size, int timeoutMs) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) != 1) return -1;
    return ::read(fd, buffer, size);
}

}  // namespace binder_host::testing
