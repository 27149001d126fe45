// What hostile peers can make a service hold: a service process of its own
// is loaded by raw peers from this one, and its resident size, CPU time and
// log output are read from outside. It prints figures; it passes or fails
// nothing.
//
//   orbatune_peer_load half-frames [peers]    (default 2000) each peer sends
//       all but one byte of a frame of the largest size and stops;
//   orbatune_peer_load non-readers [peers]    (default 40) each peer sends
//       two-way calls whose replies are large and never reads them;
//   orbatune_peer_load descriptor-limit       the service has used up its
//       descriptors when a peer connects.
// Every run ends with the peers gone and the service's resident size after
// the burst.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kDescriptor[] = "orbatune.bench.IPeerLoad";
constexpr char kInstance[] = "peer-load";
constexpr transaction_code_t kBigReply = FIRST_CALL_TRANSACTION;
// The largest frame body the wire format allows (docs/wire-protocol.md).
constexpr uint32_t kMaxFrameBody = 28 + 1024 * 1024 + 1024 * 12;
constexpr int32_t kReplySize = 1000000;
constexpr int kCallsPerNonReader = 40;

void* onCreate(void* args) {
    return args;
}
void onDestroy(void*) {}

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code != kBigReply) return STATUS_UNKNOWN_TRANSACTION;
    int32_t size = 0;
    if (binder_status_t status = AParcel_readInt32(in, &size); status != STATUS_OK) return status;
    if (size < 0 || size > kReplySize) return STATUS_BAD_VALUE;
    static const std::vector<int8_t> bytes(kReplySize, 7);
    return AParcel_writeByteArray(out, bytes.data(), size);
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The service's process: publishes one binder and serves until killed. With
// `exhaustDescriptors`, it first takes every descriptor it has left, so that
// the next connection meets EMFILE.
[[noreturn]] void serve(bool exhaustDescriptors) {
    AIBinder_Class* cls = AIBinder_Class_define(kDescriptor, onCreate, onDestroy, onTransact);
    AIBinder* binder = AIBinder_new(cls, nullptr);
    if (exhaustDescriptors) {
        rlimit limit{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    } else {
        raiseDescriptorLimit();
    }
    if (AServiceManager_addService(binder, kInstance) != EX_NONE) ::_exit(2);
    ABinderProcess_startThreadPool();
    if (exhaustDescriptors) {
        while (::dup(STDIN_FILENO) >= 0) {
        }
    }
    ABinderProcess_joinThreadPool();
    ::_exit(0);
}

class Bytes {
  public:
    Bytes& u16(uint16_t v) { return put(&v, 2); }
    Bytes& u32(uint32_t v) { return put(&v, 4); }
    Bytes& text(const char* s) { return put(s, std::strlen(s)); }
    Bytes& zeros(size_t n) {
        bytes_.resize(bytes_.size() + n, 0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    Bytes& put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> hello() {
    return Bytes().text("BNDH").u16(1).u16(1).u32(0).u32(0).bytes();
}

// A two-way call of kBigReply asking for `size` bytes: the interface token
// (length, characters, NUL, padding), then the size.
std::vector<uint8_t> bigReplyCall(uint32_t root, uint32_t callId, int32_t size) {
    Bytes data;
    data.u32(static_cast<uint32_t>(std::strlen(kDescriptor))).text(kDescriptor);
    data.zeros(4 - std::strlen(kDescriptor) % 4);
    data.u32(static_cast<uint32_t>(size));
    const std::vector<uint8_t>& d = data.bytes();
    Bytes frame;
    frame.u32(static_cast<uint32_t>(28 + d.size())).u16(1).u16(0);
    frame.u32(root).u32(callId).u32(0).u32(kBigReply).u32(0);
    frame.u32(static_cast<uint32_t>(d.size())).u32(0);
    std::vector<uint8_t> bytes = frame.bytes();
    bytes.insert(bytes.end(), d.begin(), d.end());
    return bytes;
}

bool sendAll(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t size) {
    while (size > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return false;
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A connected peer past the handshake, or -1; `*root` is the service's root.
int connectPeer(const std::string& path, uint32_t* root) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    uint8_t theirs[16];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !readAll(fd, theirs, sizeof theirs) || !sendAll(fd, hello().data(), hello().size())) {
        ::close(fd);
        return -1;
    }
    std::memcpy(root, theirs + 8, 4);
    return fd;
}

long statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

// User and system CPU time of `pid`, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name: state is the 3rd field; utime and stime the
    // 14th and 15th.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (fields.size() < 13) return -1;
    return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

// Peers the service has closed (end of stream or reset seen).
int countClosed(const std::vector<int>& peers) {
    int closed = 0;
    for (int fd : peers) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) ++closed;
    }
    return closed;
}

void report(pid_t service, const char* when) {
    std::printf("  service resident %s: %ld KiB (anonymous %ld KiB)\n", when,
                statusKiB(service, "VmRSS:"), statusKiB(service, "RssAnon:"));
}

void halfFrames(pid_t service, const std::string& path, int count) {
    std::vector<int> peers;
    std::vector<uint8_t> partial;
    {
        Bytes frame;
        frame.u32(kMaxFrameBody).u16(1).u16(0);
        partial = frame.bytes();
        partial.resize(8 + kMaxFrameBody - 1, 0);
    }
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t root = 0;
        const int fd = connectPeer(path, &root);
        if (fd < 0) {
            ++refused;
            continue;
        }
        peers.push_back(fd);
        // A peer the service has cut off takes no more; that is fine.
        sendAll(fd, partial.data(), partial.size());
    }
    std::this_thread::sleep_for(1s);
    std::printf("half-frames: %d peers, %d refused at connect, %d closed by the service\n", count,
                refused, countClosed(peers));
    report(service, "with the frames held");
    for (int fd : peers)
        ::close(fd);
}

void nonReaders(pid_t service, const std::string& path, int count) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        uint32_t root = 0;
        const int fd = connectPeer(path, &root);
        if (fd < 0) continue;
        peers.push_back(fd);
        for (int call = 1; call <= kCallsPerNonReader; ++call) {
            const std::vector<uint8_t> frame =
                    bigReplyCall(root, static_cast<uint32_t>(call), kReplySize);
            if (!sendAll(fd, frame.data(), frame.size())) break;
        }
    }
    // The service runs the calls and queues what the peers do not read.
    long peak = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, statusKiB(service, "VmRSS:"));
    }
    std::printf(
            "non-readers: %d peers, %d calls of %d reply bytes each; %d closed by the "
            "service\n",
            count, kCallsPerNonReader, kReplySize, countClosed(peers));
    std::printf("  service resident at its peak: %ld KiB\n", peak);
    report(service, "after 3 s");
    for (int fd : peers)
        ::close(fd);
}

void descriptorLimit(pid_t service, const std::string& path, int logFd) {
    std::atomic<long> logBytes{0};
    std::atomic<bool> done{false};
    std::thread counter([&] {
        char sink[65536];
        while (!done.load()) {
            pollfd p{logFd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            const ssize_t n = ::read(logFd, sink, sizeof sink);
            if (n <= 0) break;
            logBytes += n;
        }
    });
    std::this_thread::sleep_for(500ms);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const long ticksBefore = cpuTicks(service);
    const long logBefore = logBytes.load();
    constexpr auto kWindow = 3s;
    std::this_thread::sleep_for(kWindow);
    const long ticks = cpuTicks(service) - ticksBefore;
    const long logged = logBytes.load() - logBefore;
    const double seconds = std::chrono::duration<double>(kWindow).count();
    std::printf(
            "descriptor-limit: peer %s; over %.0f s the service used %.2f s of CPU (%.0f%%) "
            "and wrote %ld bytes of log (%.0f bytes/s)\n",
            connected ? "connected" : "could not connect", seconds,
            static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)),
            100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                    seconds,
            logged, static_cast<double>(logged) / seconds);
    ::close(fd);
    done = true;
    counter.join();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "half-frames" && mode != "non-readers" && mode != "descriptor-limit") {
        std::fprintf(stderr, "usage: %s half-frames|non-readers|descriptor-limit [peers]\n",
                     argv[0]);
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : mode == "half-frames" ? 2000 : 40;
    raiseDescriptorLimit();
    char directory[] = "/tmp/orbatune-peer-load-XXXXXX";
    if (::mkdtemp(directory) == nullptr) return 1;
    ::setenv("BINDER_HOST_REGISTRY", directory, 1);
    const std::string path = std::string(directory) + "/" + kInstance;
    const bool exhaust = mode == "descriptor-limit";
    int logPipe[2] = {-1, -1};
    if (exhaust && ::pipe(logPipe) != 0) return 1;
    const pid_t service = ::fork();
    if (service == 0) {
        if (exhaust) {
            ::dup2(logPipe[1], STDERR_FILENO);
            ::close(logPipe[0]);
            ::close(logPipe[1]);
        }
        serve(exhaust);
    }
    if (exhaust) ::close(logPipe[1]);
    // Published once its socket is there.
    struct stat st {};
    for (int i = 0; i < 500 && ::stat(path.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    report(service, "idle");
    if (mode == "half-frames") {
        halfFrames(service, path, count);
    } else if (mode == "non-readers") {
        nonReaders(service, path, count);
    } else {
        descriptorLimit(service, path, logPipe[0]);
    }
    if (!exhaust) {
        std::this_thread::sleep_for(2s);
        report(service, "after the burst");
    }
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
