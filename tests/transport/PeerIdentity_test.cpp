// Who is at the other end of a registry connection is checked on both
// sides: a peer of another user is refused before a byte is sent, whatever
// the files in the registry say. These tests need root, so that a forked
// child can become another user.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "RawSocket.h"
#include "TestService.h"
#include "TestSupport.h"
#include "support/ForkedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

// A uid no account on the machine uses.
constexpr uid_t kStrangerUid = 54321;
constexpr int kPatienceMs = 20000;

class PeerIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a forked child becomes another user";
        ASSERT_EQ(::mkdir(registryPath_.c_str(), 0700), 0);
    }

    static bool becomeStranger() {
        return ::setgid(kStrangerUid) == 0 && ::setuid(kStrangerUid) == 0;
    }

    TempDir temp_;
    const std::string registryPath_ = temp_.path() + "/registry";
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registryPath_.c_str()};
};

// The socket file is root's and the lock is held, as when another user's
// process got hold of a socket of ours: only the peer's credentials tell.
TEST_F(PeerIdentity, AClientSendsNothingToAServiceOfAnotherUser) {
    constexpr int kLookups = 2;
    const std::string socketPath = registryPath_ + "/stranger";
    const std::string lockPath = socketPath + "#lock";
    const sockaddr_un address = unixAddress(socketPath);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ForkedChild stranger([&] {
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || listening < 0 ||
            ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return 1;
        }
        // The kernel records the listener's credentials at listen().
        if (!becomeStranger() || ::listen(listening, 8) != 0) return 2;
        if (::write(ready[1], "r", 1) != 1) return 3;
        for (int i = 0; i < kLookups; ++i) {
            pollfd incoming{listening, POLLIN, 0};
            if (::poll(&incoming, 1, kPatienceMs) != 1) return 4;
            const int connection = ::accept(listening, nullptr, nullptr);
            char byte = 0;
            // The client must hang up without sending its hello.
            if (readWithin(connection, &byte, 1, kPatienceMs) != 0) return 10 + i;
            ::close(connection);
        }
        return 0;
    });
    ASSERT_TRUE(stranger.started());
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(readWithin(ready[0], &byte, 1, kPatienceMs), 1);
    ::close(ready[0]);

    for (int i = 0; i < kLookups; ++i) {
        EXPECT_EQ(AServiceManager_checkService("stranger"), nullptr);
    }
    EXPECT_EQ(stranger.wait(), 0) << "10 or more: the client sent bytes to a stranger";
}

// Even when the operator opened the registry up by mistake, the service
// closes on another user's connection before it sends a byte, and says so
// in a line on standard error at most once a second.
TEST_F(PeerIdentity, AServiceClosesOnAPeerOfAnotherUserAndLogsSparingly) {
    constexpr int kAttempts = 20;
    OwnedBinder local(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(local.get(), "guarded"), EX_NONE);
    const std::string socketPath = registryPath_ + "/guarded";
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(registryPath_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    const sockaddr_un address = unixAddress(socketPath);

    // The service's log lines go to a file for the length of the test.
    const std::string logPath = temp_.path() + "/stderr";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(::dup2(log, STDERR_FILENO), 0);
    ::close(log);

    const auto started = std::chrono::steady_clock::now();
    ForkedChild stranger([&] {
        if (!becomeStranger()) return 1;
        for (int i = 0; i < kAttempts; ++i) {
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(connection, reinterpret_cast<const sockaddr*>(&address),
                          sizeof address) != 0) {
                return 2;
            }
            char byte = 0;
            // The service must hang up without sending its hello.
            if (readWithin(connection, &byte, 1, kPatienceMs) != 0) return 10;
            ::close(connection);
        }
        return 0;
    });
    ASSERT_TRUE(stranger.started());
    const int exitCode = stranger.wait();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    EXPECT_EQ(exitCode, 0) << "10: the service sent bytes to a stranger";

    std::ifstream lines(logPath);
    std::string line;
    int refusals = 0;
    while (std::getline(lines, line)) {
        if (line.find("service guarded refused a connection from uid 54321") != std::string::npos) {
            ++refusals;
        }
    }
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 1 + seconds + 1);
}

}  // namespace
}  // namespace binder_host::testing
