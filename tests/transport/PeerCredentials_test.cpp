// The kernel's word on who is at the other end, as it stood when the
// connection was made; a forked child holding one end does not change it.
#include "transport/socket/PeerCredentials.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "base/UniqueFd.h"
#include "support/ForkedChild.h"

namespace binder_host::socket {
namespace {

using testing::ForkedChild;

// Checks the pid, uid and gid that readPeerCredentials gives for Unix stream sockets, and that it
// fails on a pipe. In both socket tests a forked child holds its end open by blocking on a
// one-byte read. The parent looks at the credentials first, then writes that byte and takes the
// child's exit code as the child's own verdict, where anything but 0 names a failed step.
TEST(PeerCredentials, SocketPairReportsItsCreatorEvenAcrossFork) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd mine(fds[0]);
    UniqueFd theirs(fds[1]);
    ForkedChild child([&] {
        // The child drops its copy of the parent's end. Otherwise its read could not see end of
        // stream, and it would block forever if the parent gave up before writing.
        mine.reset();
        char byte = 0;
        // Wait until the parent has looked, then go.
        return ::read(theirs.get(), &byte, 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    theirs.reset();

    PeerCredentials peer;
    ASSERT_TRUE(readPeerCredentials(mine.get(), &peer));
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_NE(peer.pid, child.pid());
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.gid, ::getegid());
    ASSERT_EQ(::write(mine.get(), "x", 1), 1);
    EXPECT_EQ(child.wait(), 0);
}

TEST(PeerCredentials, ConnectedSocketReportsTheConnectingProcess) {
    char dir[] = "/tmp/peercred-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the fork lets the child connect at once, even if the parent has not reached
    // accept4 yet.
    ASSERT_EQ(::listen(listening.get(), 1), 0);

    // Taken before the fork, since getpid() in the child would give the child's own pid, while the
    // connecting side must see the listener's.
    const pid_t parent = ::getpid();
    ForkedChild child([&] {
        UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return 2;
        }
        PeerCredentials server;
        if (!readPeerCredentials(sock.get(), &server) || server.pid != parent) return 3;
        char byte = 0;
        return ::read(sock.get(), &byte, 1) == 1 ? 0 : 4;
    });
    ASSERT_TRUE(child.started());
    UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    PeerCredentials peer;
    ASSERT_TRUE(readPeerCredentials(accepted.get(), &peer));
    EXPECT_EQ(peer.pid, child.pid());
    EXPECT_EQ(peer.uid, ::geteuid());
    ASSERT_EQ(::write(accepted.get(), "x", 1), 1);
    EXPECT_EQ(child.wait(), 0);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(PeerCredentials, NotASocketGivesNone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd a(fds[0]), b(fds[1]);
    PeerCredentials peer;
    EXPECT_FALSE(readPeerCredentials(a.get(), &peer));
}

}  // namespace
}  // namespace binder_host::socket
