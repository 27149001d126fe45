// One end of a connection to a service's socket, driven byte by byte by a
// test that plays the peer. Reads give up after the patience given, so that
// a missing answer fails the test instead of hanging it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "RawSocket.h"
#include "TestService.h"

namespace binder_host::testing {

// A peer's handshake offering protocol versions `minVersion` to `maxVersion`
// and no root object.
inline Bytes hello(uint16_t minVersion = 1, uint16_t maxVersion = 1) {
    return Bytes().text("BNDH").u16(minVersion).u16(maxVersion).u32(0).u32(0);
}

// The request data of a call of the test class: its interface token (the
// parcel's string: length, bytes, NUL, padding), then `ints`.
inline Bytes tokenAnd(std::initializer_list<int32_t> ints) {
    Bytes data;
    const std::string descriptor = kDescriptor;
    data.i32(static_cast<int32_t>(descriptor.size())).text(descriptor).u8(0);
    while (data.size() % 4 != 0)
        data.u8(0);
    for (int32_t v : ints)
        data.i32(v);
    return data;
}

// One frame as it came: its kind and its body, without the header.
struct Frame {
    uint16_t kind = 0;
    std::vector<uint8_t> body;
    uint32_t u32(size_t offset) const {
        uint32_t v = 0;
        std::memcpy(&v, body.data() + offset, 4);
        return v;
    }
};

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

    // The next whole frame, or nothing on end of stream or time-out.
    std::optional<Frame> readFrame() {
        auto header = read(8);
        if (!header) return std::nullopt;
        Frame frame;
        uint32_t size = 0;
        std::memcpy(&size, header->data(), 4);
        std::memcpy(&frame.kind, header->data() + 4, 2);
        auto body = read(size);
        if (!body) return std::nullopt;
        frame.body = std::move(*body);
        return frame;
    }

  protected:
    const int patienceMs_;
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace binder_host::testing
