// The bounds on what peers bring (PeerBounds.h), reached by raw peers of a
// service published with bounds small enough for a test: a peer past a
// bound is cut off, and everyone else is still served.
#include "transport/socket/PeerBounds.h"

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "RawConnection.h"
#include "TestService.h"
#include "TestSupport.h"
#include "process/ServiceRegistry.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "transport/socket/Dispatcher.h"
#include "transport/socket/SocketProcessTransport.h"

namespace binder_host::testing {
namespace {

using namespace std::chrono_literals;
using socket::PeerBounds;

constexpr char kInstance[] = "bounded";
// '_PNG', the runtime's ping.
constexpr uint32_t kPing = 0x5f504e47;
// Every wait for something that must happen; nothing waits this long when
// the runtime works.
constexpr int kPatienceMs = 20000;

Bytes transaction(uint32_t handle, uint32_t callId, uint32_t code,
                  const std::vector<uint8_t>& data = {}) {
    Bytes b;
    b.u32(static_cast<uint32_t>(28 + data.size())).u16(1).u16(0);
    b.u32(handle).u32(callId).u32(0).u32(code).u32(0);
    b.u32(static_cast<uint32_t>(data.size())).u32(0).append(data);
    return b;
}

// One end of a connection driven by hand.
class RawPeer : public RawConnection {
  public:
    explicit RawPeer(const std::string& path) : RawConnection(path, kPatienceMs) {}

    // Past the handshake; the service's root handle, or 0. Ours is sent
    // first (either end may), so that it is there before the service even
    // starts its clock.
    uint32_t greet() {
        if (!send(hello())) return 0;
        auto theirs = read(16);
        if (!theirs) return 0;
        uint32_t root = 0;
        std::memcpy(&root, theirs->data() + 8, 4);
        return root;
    }

    // A ping answered with STATUS_OK.
    bool pinged(uint32_t root, uint32_t callId) {
        if (!send(transaction(root, callId, kPing))) return false;
        auto header = read(8);
        if (!header) return false;
        uint32_t size = 0;
        uint16_t kind = 0;
        std::memcpy(&size, header->data(), 4);
        std::memcpy(&kind, header->data() + 4, 2);
        auto body = read(size);
        if (!body || kind != 3 || size < 8) return false;
        uint32_t id = 0;
        int32_t status = 0;
        std::memcpy(&id, body->data(), 4);
        std::memcpy(&status, body->data() + 4, 4);
        return id == callId && status == STATUS_OK;
    }

    // Reads until the service ends the stream; the bytes read, or nothing
    // when it does not end within the patience.
    std::optional<size_t> drainToEnd() {
        size_t drained = 0;
        char sink[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kPatienceMs) != 1) return std::nullopt;
            const ssize_t n = ::read(fd_, sink, sizeof sink);
            // A reset when the service closed with our bytes unread.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return drained;
            if (n < 0) return std::nullopt;
            drained += static_cast<size_t>(n);
        }
    }
};

// A service published through a socket transport of its own, held to
// `bounds`, with serving threads of its own. Everything it makes lives until
// the process ends, as the runtime's own state does.
class BoundedService {
  public:
    BoundedService(const PeerBounds& bounds, const std::string& registry)
        : path_(registry + "/" + kInstance) {
        transport_ = new socket::SocketProcessTransport(bounds);
        for (int i = 0; i < 3; ++i) {
            std::thread([transport = transport_] {
                transport->servingThreads().serve(ServingRole::kPoolThread);
            }).detach();
        }
        auto* registryOfThis = new process::ServiceRegistry(*transport_);
        AIBinder* binder = newTestBinder();
        published_ = registryOfThis->add(binder, kInstance) == EX_NONE;
        // The registry holds its own reference.
        AIBinder_decStrong(binder);
        kept().push_back({transport_, registryOfThis});
    }

    bool published() const { return published_; }
    const std::string& path() const { return path_; }
    socket::Dispatcher& dispatcher() { return transport_->dispatcher(); }

  private:
    struct Kept {
        socket::SocketProcessTransport* transport;
        process::ServiceRegistry* registry;
    };
    static std::vector<Kept>& kept() {
        static auto* all = new std::vector<Kept>;
        return *all;
    }

    const std::string path_;
    socket::SocketProcessTransport* transport_ = nullptr;
    bool published_ = false;
};

PeerBounds smallTimeBounds() {
    PeerBounds bounds;
    bounds.handshake = 300ms;
    bounds.frameStall = 300ms;
    bounds.watchPeriod = 50ms;
    return bounds;
}

class PeerBoundsTest : public ::testing::Test {
  protected:
    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
};

TEST_F(PeerBoundsTest, AConnectionThatNeverGreetsIsClosedAfterTheHandshakeBound) {
    BoundedService service(smallTimeBounds(), registry_.path());
    ASSERT_TRUE(service.published());
    ::testing::internal::CaptureStderr();
    RawPeer silent(service.path());
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(silent.read(16).has_value()) << "the service's handshake";
    const std::optional<size_t> rest = silent.drainToEnd();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rest.has_value()) << "the silent connection is still open";
    EXPECT_NE(log.find("no handshake within 300 ms"), std::string::npos) << log;

    RawPeer polite(service.path());
    const uint32_t root = polite.greet();
    ASSERT_NE(root, 0u);
    EXPECT_TRUE(polite.pinged(root, 1));
}

TEST_F(PeerBoundsTest, APartialFrameHeldPastTheBoundDisconnectsOnlyItsPeer) {
    BoundedService service(smallTimeBounds(), registry_.path());
    ASSERT_TRUE(service.published());
    RawPeer steady(service.path());
    const uint32_t steadyRoot = steady.greet();
    ASSERT_NE(steadyRoot, 0u);

    ::testing::internal::CaptureStderr();
    RawPeer stalled(service.path());
    const uint32_t root = stalled.greet();
    ASSERT_NE(root, 0u);
    std::vector<uint8_t> half = transaction(root, 1, kEcho, tokenAnd({1}));
    half.resize(half.size() / 2);
    ASSERT_TRUE(stalled.send(half));
    EXPECT_TRUE(steady.pinged(steadyRoot, 1)) << "served while the other frame is held";
    const std::optional<size_t> rest = stalled.drainToEnd();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rest.has_value()) << "the peer holding half a frame is still connected";
    EXPECT_NE(log.find("of a frame and nothing more for 300 ms"), std::string::npos) << log;
    // The steady peer was idle for longer than the bound, between whole
    // frames: that is no stall.
    EXPECT_TRUE(steady.pinged(steadyRoot, 2));
}

TEST_F(PeerBoundsTest, APeerThatNeverReadsIsCutOffAtTheProcessBudget) {
    // Far below what one connection may leave unread (kQueuedSendLimit), so
    // only the process's budget can stop the peer.
    constexpr size_t kBudget = 6 * 1024 * 1024;
    PeerBounds bounds;
    bounds.bufferBudget = kBudget;
    BoundedService service(bounds, registry_.path());
    ASSERT_TRUE(service.published());
    RawPeer steady(service.path());
    const uint32_t steadyRoot = steady.greet();
    ASSERT_NE(steadyRoot, 0u);
    const size_t idleHeld = service.dispatcher().ledger().heldBytes();

    ::testing::internal::CaptureStderr();
    RawPeer slow(service.path());
    const uint32_t root = slow.greet();
    ASSERT_NE(root, 0u);
    constexpr int kCalls = 20;
    constexpr int32_t kReplySize = 1000000;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(slow.send(transaction(root, static_cast<uint32_t>(i + 1), kBigReply,
                                          tokenAnd({kReplySize}))));
    }
    EXPECT_TRUE(steady.pinged(steadyRoot, 1));
    // Nothing is read before the service ends the stream.
    pollfd hangUp{slow.fd(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&hangUp, 1, kPatienceMs), 1) << "the non-reading peer is still connected";
    const std::optional<size_t> drained = slow.drainToEnd();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(drained.has_value());
    EXPECT_LT(*drained, static_cast<size_t>(kCalls) * kReplySize);
    EXPECT_NE(log.find("over its budget of 6291456"), std::string::npos) << log;

    EXPECT_TRUE(steady.pinged(steadyRoot, 2));
    // Everything held for the peer was given back.
    EXPECT_TRUE(eventually([&] { return service.dispatcher().ledger().heldBytes() <= idleHeld; },
                           std::chrono::milliseconds(kPatienceMs)))
            << service.dispatcher().ledger().heldBytes() << " bytes held, " << idleHeld
            << " before";
}

TEST_F(PeerBoundsTest, ConnectionsPastTheBoundAreClosedAtOnceAndTheOthersServed) {
    PeerBounds bounds;
    bounds.maxConnections = 3;
    BoundedService service(bounds, registry_.path());
    ASSERT_TRUE(service.published());
    std::vector<std::unique_ptr<RawPeer>> admitted;
    std::vector<uint32_t> roots;
    for (size_t i = 0; i < bounds.maxConnections; ++i) {
        admitted.push_back(std::make_unique<RawPeer>(service.path()));
        roots.push_back(admitted.back()->greet());
        ASSERT_NE(roots.back(), 0u);
    }
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawPeer extra(service.path());
        ASSERT_TRUE(extra.connected());
        const std::optional<size_t> received = extra.drainToEnd();
        ASSERT_TRUE(received.has_value()) << "a connection past the bound is still open";
        EXPECT_EQ(*received, 0u) << "it was closed before the handshake";
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("closing a new connection"); at != std::string::npos;
         at = log.find("closing a new connection", at + 1)) {
        ++lines;
    }
    // One line per interval, however many are closed; two when the
    // interval happened to end in between.
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 2u) << log;
    for (size_t i = 0; i < admitted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(admitted[i]->pinged(roots[i], 1));
    }
}

// The descriptor-limit child: publishes a service with a low descriptor
// limit, takes every descriptor left, marks `ready` (a directory, which
// needs no descriptor) and gives them back once `release` exists.
int descriptorLimitChild(const std::vector<std::string>& args) {
    if (args.size() != 4) return 2;
    const std::string& registry = args[0];
    const std::string& logPath = args[1];
    const std::string& ready = args[2];
    const std::string& release = args[3];
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) return 3;
    ::close(log);
    ::setenv("BINDER_HOST_REGISTRY", registry.c_str(), 1);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    ABinderProcess_startThreadPool();
    AIBinder* binder = newTestBinder();
    if (AServiceManager_addService(binder, kInstance) != EX_NONE) return 5;
    // The accept loop and a serving thread run before the descriptors go,
    // and the connection ends only once they are back: a sanitizer's first
    // look at an object of a new type may need a descriptor.
    RawPeer self(registry + "/" + kInstance);
    const uint32_t root = self.greet();
    if (root == 0 || !self.pinged(root, 1)) return 7;
    std::vector<int> taken;
    for (int fd = ::dup(STDIN_FILENO); fd >= 0; fd = ::dup(STDIN_FILENO))
        taken.push_back(fd);
    if (errno != EMFILE || ::mkdir(ready.c_str(), 0700) != 0) return 6;
    while (::access(release.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(10ms);
    for (int fd : taken)
        ::close(fd);
    for (;;)
        std::this_thread::sleep_for(1s);
}
const ChildMainRegistration kDescriptorLimitChild("bounds-descriptor-limit", descriptorLimitChild);

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PeerBoundsTest, AtTheDescriptorLimitTheAcceptLoopRestsAndRecovers) {
    const std::string logPath = registry_.path() + "/child.log";
    const std::string ready = registry_.path() + "/ready";
    const std::string release = registry_.path() + "/release";
    TestBinaryChild child("bounds-descriptor-limit", {registry_.path(), logPath, ready, release});
    ASSERT_TRUE(child.started());
    struct stat st {};
    if (!eventually([&] { return ::stat(ready.c_str(), &st) == 0; },
                    std::chrono::milliseconds(kPatienceMs))) {
        const std::string log = contentsOf(logPath);
        FAIL() << "the child is not ready; it ended with " << child.wait(1s) << "; " << log;
    }
    RawPeer waiting(registry_.path() + "/" + kInstance);
    ASSERT_TRUE(waiting.connected()) << "the kernel queues the connection";
    const std::string failing = "cannot accept a connection";
    ASSERT_TRUE(eventually([&] { return countOf(contentsOf(logPath), failing) > 0; },
                           std::chrono::milliseconds(kPatienceMs)))
            << contentsOf(logPath);
    // Long enough for a spinning accept loop to write thousands of lines; a
    // resting one writes one line per interval.
    std::this_thread::sleep_for(1500ms);
    const std::string log = contentsOf(logPath);
    EXPECT_LE(countOf(log, failing), 2u) << log.substr(0, 2000);
    // With descriptors back, the waiting connection is taken and served.
    { std::ofstream(release.c_str()) << "go"; }
    const uint32_t root = waiting.greet();
    ASSERT_NE(root, 0u) << contentsOf(logPath).substr(0, 2000);
    EXPECT_TRUE(waiting.pinged(root, 1));
}

}  // namespace
}  // namespace binder_host::testing
