// A client of this runtime against a service played by hand, which answers
// calls in the order it chooses: the threads waiting on one connection get
// their own replies whichever of them reads the socket, and a reader blocked
// in recv() for its reply is woken when another thread needs it.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "RawConnection.h"
#include "TestService.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

constexpr int kPatienceMs = 20000;

// The client: `threads` threads each make `rounds` echo calls on the service
// `name`, with BINDER_HOST_CALLER_SPIN=`spin`. With `bigInts` > 0 the last
// thread instead waits for a byte from `gateFd`, then makes one
// one-way call of `bigInts` integers and writes a byte to `sentFd` once it
// returns.
int echoClientMain(const std::vector<std::string>& args) {
    if (args.size() != 7) return 2;
    const std::string& name = args[0];
    ::setenv("BINDER_HOST_CALLER_SPIN", args[1].c_str(), 1);
    const int threads = std::stoi(args[2]);
    const int rounds = std::stoi(args[3]);
    const int bigInts = std::stoi(args[4]);
    const int gateFd = std::stoi(args[5]);
    const int sentFd = std::stoi(args[6]);
    OwnedBinder service(AServiceManager_checkService(name.c_str()));
    if (!service || !AIBinder_associateClass(service.get(), testClass())) return 3;
    std::atomic<int> failures{0};
    const auto echo = [&](const std::vector<int32_t>& ints) {
        OwnedParcel reply;
        int32_t value = 0;
        if (call(service.get(), kEcho, ints, {}, reply.out()) != STATUS_OK ||
            AParcel_readInt32(reply.get(), &value) != STATUS_OK || value != ints.back()) {
            ++failures;
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            if (bigInts > 0 && t == threads - 1) {
                char byte;
                if (::read(gateFd, &byte, 1) != 1) ++failures;
                // One-way calls take the connection the first thread's
                // call waits on.
                const std::vector<int32_t> big(static_cast<size_t>(bigInts), 7);
                if (call(service.get(), kEcho, big, {}, nullptr, FLAG_ONEWAY) != STATUS_OK) {
                    ++failures;
                }
                if (::write(sentFd, "s", 1) != 1) ++failures;
                return;
            }
            for (int i = 0; i < rounds; ++i)
                echo({t * 100000 + i});
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    return failures.load() == 0 ? 0 : 1;
}
const ChildMainRegistration kEchoClient("reply-hand-off-client", echoClientMain);

// The service's end: offers root handle 1 and answers echo calls once
// `batch` of them wait, the last first; anything else at once, with the
// interface's name.
class HandPlayedService : public RawConnection {
  public:
    explicit HandPlayedService(int fd) : RawConnection("", kPatienceMs) {
        ::close(fd_);
        fd_ = fd;
        connected_ = fd >= 0;
    }

    bool reply(uint32_t callId, const std::vector<uint8_t>& data) {
        Bytes b;
        b.u32(static_cast<uint32_t>(16 + data.size())).u16(3).u16(0);
        b.u32(callId).u32(STATUS_OK).u32(static_cast<uint32_t>(data.size())).u32(0).append(data);
        return send(b);
    }

    // Serves until the client closes; false on anything unexpected. How it
    // answers the echo calls it holds:
    // - kLastFirst: once nothing more is there to read, the last first;
    // - kOnOneWay: all of them when a one-way call comes. For each it writes
    //   a byte to `gates[1]`, then reads nothing more until a byte comes
    //   from `sent[0]`: the client's socket fills meanwhile.
    enum class Order { kLastFirst, kOnOneWay };
    bool serve(Order order, const int* gates, const int* sent, std::atomic<size_t>* echoed) {
        const Bytes ours = Bytes().text("BNDH").u16(1).u16(1).u32(1).u32(0);
        if (!send(ours) || !read(16)) return false;
        std::vector<std::pair<uint32_t, int32_t>> held;
        const auto answerHeld = [&] {
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                if (!reply(it->first, Bytes().i32(it->second))) return false;
                ++*echoed;
            }
            held.clear();
            return true;
        };
        for (;;) {
            std::optional<Frame> frame = readFrame();
            if (!frame) return held.empty();
            if (frame->kind == 2 && order == Order::kOnOneWay) {
                if (!answerHeld()) return false;
                continue;
            }
            if (frame->kind != 1) continue;  // releases
            const uint32_t callId = frame->u32(4);
            const uint32_t code = frame->u32(12);
            const uint32_t dataSize = frame->u32(20);
            if (code != kEcho || dataSize < 4 || frame->body.size() < 28 + dataSize) {
                // The interface's name, for anything else (the class check).
                if (!reply(callId, tokenAnd({}))) return false;
                continue;
            }
            int32_t value = 0;
            std::memcpy(&value, frame->body.data() + 28 + dataSize - 4, 4);
            held.emplace_back(callId, value);
            if (order == Order::kOnOneWay) {
                if (::write(gates[1], "g", 1) != 1) return false;
                pollfd done{sent[0], POLLIN, 0};
                char byte;
                if (::poll(&done, 1, patienceMs_) != 1 || ::read(sent[0], &byte, 1) != 1) {
                    return false;
                }
                continue;
            }
            // Out of order: whoever reads finds other threads' replies first.
            pollfd more{fd_, POLLIN, 0};
            if (::poll(&more, 1, 0) == 0 && !answerHeld()) return false;
        }
    }
};

int listenAt(const std::string& path) {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 4) != 0) {
        ::close(listening);
        return -1;
    }
    return listening;
}

class ReplyHandOff : public ::testing::TestWithParam<const char*> {
  protected:
    using Order = HandPlayedService::Order;

    // Runs the client with `clientArgs` after the name and spin setting
    // against a service that answers as `order` says, on every connection
    // the client makes; the client's exit code.
    int run(const char* name, Order order, const std::vector<std::string>& clientArgs,
            std::atomic<size_t>* echoed) {
        const int listening = listenAt(registry_.path() + "/" + name);
        EXPECT_GE(listening, 0);
        if (listening < 0) return -1;
        std::atomic<bool> clientDone{false};
        std::atomic<int> unexpected{0};
        std::thread acceptor([&] {
            std::vector<std::thread> connections;
            while (!clientDone.load()) {
                pollfd waiting{listening, POLLIN, 0};
                if (::poll(&waiting, 1, 10) != 1) continue;
                const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                connections.emplace_back([&, fd] {
                    HandPlayedService peer(fd);
                    if (!peer.serve(order, gates_, sent_, echoed)) ++unexpected;
                });
            }
            for (std::thread& connection : connections)
                connection.join();
        });
        std::vector<std::string> args = {name, GetParam()};
        args.insert(args.end(), clientArgs.begin(), clientArgs.end());
        args.push_back(std::to_string(gates_[0]));
        args.push_back(std::to_string(sent_[1]));
        TestBinaryChild client("reply-hand-off-client", args);
        const int code = client.wait(std::chrono::seconds(60));
        clientDone = true;
        acceptor.join();
        ::close(listening);
        EXPECT_EQ(unexpected.load(), 0) << "the service saw something it did not expect";
        return code;
    }

    void SetUp() override {
        // Inherited by the client: no close-on-exec.
        ASSERT_EQ(::pipe(gates_), 0);
        ASSERT_EQ(::pipe(sent_), 0);
    }
    void TearDown() override {
        for (int fd : {gates_[0], gates_[1], sent_[0], sent_[1]})
            ::close(fd);
    }

    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    int gates_[2] = {-1, -1};
    int sent_[2] = {-1, -1};
};

TEST_P(ReplyHandOff, ManyThreadsGetTheirOwnRepliesAnsweredLastFirst) {
    // More threads than a lookup's connections: several wait on each, and
    // the one that reads finds the others' replies before its own.
    constexpr int kThreads = 20;
    constexpr int kRounds = 150;
    std::atomic<size_t> echoed{0};
    EXPECT_EQ(run("reverse", Order::kLastFirst,
                  {std::to_string(kThreads), std::to_string(kRounds), "0"}, &echoed),
              0);
    EXPECT_EQ(echoed.load(), static_cast<size_t>(kThreads * kRounds));
}

TEST_P(ReplyHandOff, AReaderBlockedForItsReplyIsWokenToSendAnotherThreadsCall) {
    // The first thread's call is held; the second thread's one-way call on
    // the same connection is larger than the socket takes at once, and this
    // client has no serving thread: only the first thread, blocked in
    // recv(), can write the rest, once woken. Then its reply comes.
    std::atomic<size_t> echoed{0};
    const int code =
            run("woken", Order::kOnOneWay, {"2", "1", std::to_string(200 * 1024)}, &echoed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(echoed.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Spin, ReplyHandOff, ::testing::Values("off", "auto"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace binder_host::testing
