// One end of a connection to a service's socket, driven byte by byte by a
// test that plays the peer. Reads give up after the patience given, so that
// a missing answer fails the test instead of hanging it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RawSocket.h"

namespace binder_host::testing {

class RawConnection {
  public:
    RawConnection(const std::string& path, int patienceMs) : patienceMs_(patienceMs) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unixAddress(path);
        connected_ =
                ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool send(const std::vector<uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Exactly `size` bytes, or nothing on end of stream or time-out.
    std::optional<std::vector<uint8_t>> read(size_t size) {
        std::vector<uint8_t> bytes(size);
        size_t have = 0;
        while (have < size) {
            const ssize_t n = readWithin(fd_, bytes.data() + have, size - have, patienceMs_);
            if (n <= 0) return std::nullopt;
            have += static_cast<size_t>(n);
        }
        return bytes;
    }

  protected:
    const int patienceMs_;
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace binder_host::testing
