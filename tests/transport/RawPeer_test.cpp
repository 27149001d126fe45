// A service of this process against a peer that writes the protocol's bytes
// by hand: what well-formed bytes get, and how everything else is refused.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "RawConnection.h"
#include "TestService.h"
#include "TestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

// '_PNG', the runtime's ping.
constexpr uint32_t kPing = 0x5f504e47;

// One end of a connection driven by hand. Reads give up after a few
// seconds, so that a missing answer fails instead of hanging.
class RawPeer : public RawConnection {
  public:
    explicit RawPeer(const std::string& path) : RawConnection(path, 10000) {}

    // True when the service closes the connection within a few seconds.
    bool closedByPeer() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        char byte;
        return ::read(fd_, &byte, 1) == 0;
    }
};

Bytes transaction(uint16_t kind, uint32_t handle, uint32_t callId, uint32_t code, uint32_t flags,
                  const std::vector<uint8_t>& data = {}) {
    Bytes b;
    b.u32(static_cast<uint32_t>(28 + data.size())).u16(kind).u16(0);
    b.u32(handle).u32(callId).u32(0).u32(code).u32(flags);
    b.u32(static_cast<uint32_t>(data.size())).u32(0).append(data);
    return b;
}

class RawPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A blocked handler must not be the service's only thread.
        ABinderProcess_startThreadPool();
        service_.reset(newTestBinder());
        AIBinder_markVintfStability(service_.get());
        ASSERT_EQ(AServiceManager_addService(service_.get(), "raw-peer"), EX_NONE);
    }

    // A peer past the handshake; `*root` is the service's handle.
    std::unique_ptr<RawPeer> connect(uint32_t* root) {
        auto peer = std::make_unique<RawPeer>(registry_.path() + "/raw-peer");
        EXPECT_TRUE(peer->connected());
        auto theirs = peer->read(16);
        EXPECT_TRUE(theirs.has_value());
        if (theirs) std::memcpy(root, theirs->data() + 8, 4);
        EXPECT_TRUE(peer->send(hello()));
        return peer;
    }

    // The service still answers a well-behaved peer.
    void expectServiceAnswers() {
        uint32_t root = 0;
        auto peer = connect(&root);
        ASSERT_TRUE(peer->send(transaction(1, root, 1, kPing, 0)));
        auto reply = peer->readFrame();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->kind, 3);
        EXPECT_EQ(reply->u32(0), 1u);
        EXPECT_EQ(reply->u32(4), static_cast<uint32_t>(STATUS_OK));
    }

    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    OwnedBinder service_;
};

TEST_F(RawPeerTest, HandshakeOffersTheRootWithItsStability) {
    RawPeer peer(registry_.path() + "/raw-peer");
    ASSERT_TRUE(peer.connected());
    auto theirs = peer.read(16);
    ASSERT_TRUE(theirs.has_value());
    const std::vector<uint8_t> prefix(theirs->begin(), theirs->begin() + 8);
    EXPECT_EQ(prefix, Bytes().text("BNDH").u16(1).u16(1).get());
    uint32_t root = 0;
    std::memcpy(&root, theirs->data() + 8, 4);
    EXPECT_NE(root, 0u);
    EXPECT_EQ((*theirs)[12], 1) << "the service's binder is VINTF-stable";
    EXPECT_EQ((*theirs)[13], 0);

    OwnedBinder plain(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(plain.get(), "raw-peer-plain"), EX_NONE);
    RawPeer plainPeer(registry_.path() + "/raw-peer-plain");
    auto plainHello = plainPeer.read(16);
    ASSERT_TRUE(plainHello.has_value());
    EXPECT_EQ((*plainHello)[12], 0);
}

TEST_F(RawPeerTest, CallsWrittenByHandAreAnswered) {
    uint32_t root = 0;
    auto peer = connect(&root);
    ASSERT_TRUE(peer->send(transaction(1, root, 7, kEcho, 0x10000000, tokenAnd({4321}))));
    auto reply = peer->readFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, 3);
    // callId, status, data size, object count, then the echoed int32.
    EXPECT_EQ(reply->body, Bytes().u32(7).u32(0).u32(4).u32(0).i32(4321).get());
}

struct Abuse {
    const char* name;
    std::vector<uint8_t> bytes;  // sent after a valid handshake; kRoot is patched in
    int32_t reason;
};

TEST_F(RawPeerTest, MalformedAndAbusiveFramesDisconnectWithAReason) {
    constexpr uint32_t kRoot = 0xfeedf00d;  // stands for the service's handle
    const std::vector<Abuse> cases = {
            {"unknown kind", Bytes().u32(0).u16(9).u16(0), 2},
            {"oversized body", Bytes().u32(0x7fffffff).u16(1).u16(0), 2},
            {"reserved header", Bytes().u32(8).u16(4).u16(1).u32(1).u32(1), 2},
            {"unknown flag", transaction(1, kRoot, 1, kPing, 0x2), 2},
            {"call to an unknown handle", transaction(1, 999, 1, kPing, 0), 3},
            {"reply to no call", Bytes().u32(16).u16(3).u16(0).u32(5).u32(0).u32(0).u32(0), 3},
            {"release of more than held", Bytes().u32(8).u16(4).u16(0).u32(kRoot).u32(2), 3},
            {"object the peer never had",
             Bytes().u32(28 + 4 + 12)
                     .u16(1)
                     .u16(0)
                     .u32(kRoot)
                     .u32(1)
                     .u32(0)
                     .u32(kPing)
                     .u32(0)
                     .u32(4)
                     .u32(1)
                     .u32(0)
                     .u32(0)
                     .u8(2)
                     .u8(0)
                     .u16(0)
                     .u32(12345),
             3},
    };
    for (const Abuse& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t root = 0;
        auto peer = connect(&root);
        std::vector<uint8_t> bytes = c.bytes;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t word = 0;
            std::memcpy(&word, bytes.data() + i, 4);
            if (word == kRoot) std::memcpy(bytes.data() + i, &root, 4);
        }
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(peer->send(bytes));
        auto error = peer->readFrame();
        EXPECT_TRUE(peer->closedByPeer());
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, 5);
        EXPECT_EQ(static_cast<int32_t>(error->u32(0)), c.reason);
        EXPECT_NE(log.find("disconnecting"), std::string::npos) << log;
        expectServiceAnswers();
    }
}

TEST_F(RawPeerTest, MismatchedVersionIsRefusedCleanly) {
    RawPeer peer(registry_.path() + "/raw-peer");
    ASSERT_TRUE(peer.read(16).has_value());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(peer.send(hello(2, 3)));
    auto error = peer.readFrame();
    EXPECT_TRUE(peer.closedByPeer());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, 5);
    EXPECT_EQ(error->u32(0), 1u);
    const std::string text(error->body.begin() + 8, error->body.begin() + 8 + error->u32(4));
    EXPECT_NE(text.find("2..3"), std::string::npos) << text;
    EXPECT_NE(log.find("2..3"), std::string::npos) << log;
    expectServiceAnswers();
}

TEST_F(RawPeerTest, PeerThatStopsMidFrameDoesNotHurtTheService) {
    {
        uint32_t root = 0;
        auto peer = connect(&root);
        std::vector<uint8_t> half = transaction(1, root, 1, kEcho, 0, tokenAnd({1}));
        half.resize(half.size() / 2);
        ASSERT_TRUE(peer->send(half));
    }
    expectServiceAnswers();
}

// A listening socket at `path` that is no service of this runtime's.
int listenAt(const std::string& path) {
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0) {
        ::close(listening);
        return -1;
    }
    return listening;
}

TEST_F(RawPeerTest, ServiceThatSpeaksAnotherVersionIsNotUsed) {
    // A listener in the registry that is not of this runtime's version.
    const int listening = listenAt(registry_.path() + "/other-version");
    ASSERT_GE(listening, 0);
    std::thread fake([&] {
        const int client = ::accept(listening, nullptr, nullptr);
        if (client < 0) return;
        const std::vector<uint8_t> theirs = Bytes().text("BNDH").u16(7).u16(9).u32(1).u32(0);
        ::send(client, theirs.data(), theirs.size(), MSG_NOSIGNAL);
        char sink[256];
        while (::read(client, sink, sizeof sink) > 0) {
        }
        ::close(client);
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AServiceManager_checkService("other-version"), nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("7..9"), std::string::npos) << log;
    fake.join();
    ::close(listening);
}

TEST_F(RawPeerTest, ServiceThatNeverGreetsIsGivenUpOn) {
    const int listening = listenAt(registry_.path() + "/silent");
    ASSERT_GE(listening, 0);
    // Takes the connection, says nothing, and sees it closed.
    auto closed = std::async(std::launch::async, [&] {
        const int client = ::accept(listening, nullptr, nullptr);
        if (client < 0) return false;
        char sink[256];
        ssize_t n;
        while ((n = ::read(client, sink, sizeof sink)) > 0) {
        }
        ::close(client);
        return n == 0;
    });
    auto looked =
            std::async(std::launch::async, [] { return AServiceManager_checkService("silent"); });
    ASSERT_EQ(looked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(looked.get(), nullptr);
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    ::close(listening);
}

TEST_F(RawPeerTest, FloodingPeerMeetsBackPressureAndOthersAreStillServed) {
    uint32_t root = 0;
    auto flooder = connect(&root);
    // The first one-way call blocks its handler; the ones after it wait in
    // order behind it, and the service must stop reading at some point.
    ASSERT_TRUE(flooder->send(transaction(2, root, 0, kBlock, 1, tokenAnd({}))));
    const std::vector<uint8_t> call = transaction(2, root, 0, kEcho, 1, tokenAnd({5}));
    ::fcntl(flooder->fd(), F_SETFL, ::fcntl(flooder->fd(), F_GETFL) | O_NONBLOCK);
    // Far more than the service lets pile up; a service that never stops
    // reading takes it all.
    constexpr size_t kBound = 16 * 1024 * 1024;
    size_t accepted = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<uint8_t> burst;
    for (int i = 0; i < 256; ++i)
        burst.insert(burst.end(), call.begin(), call.end());
    size_t offset = 0;
    while (accepted < kBound && std::chrono::steady_clock::now() < giveUp) {
        const ssize_t n = ::send(flooder->fd(), burst.data() + offset, burst.size() - offset,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            accepted += static_cast<size_t>(n);
            offset = (offset + static_cast<size_t>(n)) % burst.size();
            continue;
        }
        pollfd p{flooder->fd(), POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    EXPECT_LT(accepted, kBound) << "the service kept reading a peer that floods it";

    expectServiceAnswers();
    OwnedParcel blocked;
    ASSERT_EQ(::binder_host::testing::call(service_.get(), kBlockedNow, {}, {}, blocked.out()),
              STATUS_OK);
    EXPECT_EQ(readInt(blocked.get()), 1);
    ASSERT_EQ(::binder_host::testing::call(service_.get(), kUnblock), STATUS_OK);
    // Once the handler is released the service drains the flood and reads
    // again.
    EXPECT_TRUE(eventually(
            [&] {
                const ssize_t n = ::send(flooder->fd(), call.data(), call.size(),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                return n > 0;
            },
            std::chrono::seconds(20)));
}

TEST_F(RawPeerTest, PeerThatDoesNotReadItsRepliesHoldsUpNobody) {
    uint32_t root = 0;
    auto slow = connect(&root);
    // More reply bytes than the service will keep for a peer that reads
    // nothing, in calls that each finish at once on the service's side.
    constexpr int kCalls = 40;
    constexpr int32_t kReplySize = 1000000;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(slow->send(transaction(1, root, static_cast<uint32_t>(i + 1), kBigReply, 0,
                                           tokenAnd({kReplySize}))));
    }
    // Serving threads never wait on the slow peer's socket, so none is
    // stuck and others are answered.
    expectServiceAnswers();
    // Once the service has run every call it holds more than it keeps for
    // a peer that reads nothing, and cuts the peer off. Nothing is read
    // until then; afterwards the stream ends before all replies arrived.
    pollfd hangUp{slow->fd(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&hangUp, 1, 20000), 1);
    EXPECT_NE(hangUp.revents & POLLRDHUP, 0);
    size_t drained = 0;
    bool ended = false;
    int error = 0;
    char sink[65536];
    while (drained <= static_cast<size_t>(kCalls) * kReplySize) {
        const ssize_t n = ::read(slow->fd(), sink, sizeof sink);
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            // A reset when the service had not yet read all the calls.
            ended = n == 0 || error == ECONNRESET;
            break;
        }
        drained += static_cast<size_t>(n);
    }
    EXPECT_TRUE(ended) << std::strerror(error);
    EXPECT_LT(drained, static_cast<size_t>(kCalls) * kReplySize);
}

}  // namespace
}  // namespace binder_host::testing
