#include "SocketPeer.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "FuzzCheck.h"
#include "FuzzService.h"

namespace orbatune::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr char kInstance[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/fuzz";
// How long a service may take to close a connection whose peer has sent
// everything; far more than it needs, short of libFuzzer's own timeout.
constexpr auto kCloseDeadline = std::chrono::seconds(5);
// How long the service gets to read a stream, and then to start answering.
constexpr auto kDrainBound = std::chrono::milliseconds(100);
constexpr int kAnswerWaitMs = 1;

fs::path registry;

void removeRegistry() {
    std::error_code ignored;
    fs::remove_all(registry, ignored);
}

// The socket the registry made for the instance: the one socket in the
// directory, whatever its name.
std::string publishService() {
    char dir[] = "/tmp/orbatune-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr, "cannot make a registry directory");
    registry = dir;
    std::atexit(removeRegistry);
    FUZZ_CHECK(setenv("BINDER_HOST_REGISTRY", dir, 1) == 0, "cannot set BINDER_HOST_REGISTRY");
    const ndk::SpAIBinder binder = fuzzServiceBinder();
    FUZZ_CHECK(AServiceManager_addService(binder.get(), kInstance) == EX_NONE,
               "cannot publish the fuzz service");
    ABinderProcess_startThreadPool();
    for (const auto& entry : fs::directory_iterator(registry)) {
        if (entry.is_socket()) return entry.path().string();
    }
    FUZZ_CHECK(false, "the published service has no socket in the registry");
    return {};
}

int connectToService() {
    static const std::string path = publishService();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0, "cannot make a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    FUZZ_CHECK(path.size() < sizeof address.sun_path, "registry socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
               "the service no longer accepts connections");
    return fd;
}

// Reads until the service closes its end or `limit` bytes have come, within
// the deadline.
std::vector<uint8_t> readUntilClosed(int fd, size_t limit) {
    std::vector<uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + kCloseDeadline;
    uint8_t buffer[4096];
    while (received.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        FUZZ_CHECK(left.count() > 0, "the service kept a finished connection open");
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        FUZZ_CHECK(ready >= 0, "poll failed");
        if (ready == 0) continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A reset is how a service may drop a peer it found malformed.
        if (got <= 0) break;
        received.insert(received.end(), buffer, buffer + got);
    }
    return received;
}

// Waits until the service has read all that was sent (or a short bound has
// passed), then for its answers for as long as they keep coming. What it
// reads is dropped.
void awaitDrained(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kDrainBound;
    int unread = 0;
    while (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        sched_yield();
    }
    // What is there already (the service's handshake, as a rule) says
    // nothing of answers: take it, then wait for more.
    uint8_t buffer[4096];
    for (;;) {
        ssize_t got;
        do {
            got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        } while (got > 0);
        // The connection is closed, or the service has gone quiet.
        if (got == 0) return;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, kAnswerWaitMs) <= 0) return;
    }
}

}  // namespace

void sendToService(const std::vector<uint8_t>& stream) {
    const int fd = connectToService();
    size_t sent = 0;
    while (sent < stream.size()) {
        const ssize_t wrote = send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        // The service may close the connection before it has read everything.
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
    }
    // Ending the sending direction makes the service drop the connection,
    // and with it the calls not yet answered. Before that, give the service
    // the time to read everything and answer the calls it is quick to
    // answer, so that one input reaches the same code from run to run.
    awaitDrained(fd);
    shutdown(fd, SHUT_WR);
    readUntilClosed(fd, SIZE_MAX);
    close(fd);
}

std::vector<uint8_t> firstBytesOfService(size_t count) {
    const int fd = connectToService();
    std::vector<uint8_t> bytes = readUntilClosed(fd, count);
    close(fd);
    return bytes;
}

}  // namespace orbatune::fuzz
