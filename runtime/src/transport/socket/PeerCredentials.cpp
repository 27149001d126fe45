/*
 * Reads a connected socket's peer from the kernel and decides by user id alone whether to deal
 * with it.
 */
#include "transport/socket/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace binder_host::socket {

bool readPeerCredentials(int fd, PeerCredentials* credentials) {
    ucred kernelSays{};
    socklen_t size = sizeof kernelSays;
    // On failure, or an answer of another size, the caller's struct stays untouched.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &kernelSays, &size) != 0 ||
        size != sizeof kernelSays) {
        return false;
    }
    credentials->pid = kernelSays.pid;
    credentials->uid = kernelSays.uid;
    credentials->gid = kernelSays.gid;
    return true;
}

bool isTrustedPeer(const PeerCredentials& peer) {
    return peer.uid == ::geteuid() || peer.uid == 0;
}

PeerCredentials ownCredentials() {
    PeerCredentials own;
    own.pid = ::getpid();
    // Effective ids, so that these credentials pass isTrustedPeer().
    own.uid = ::geteuid();
    own.gid = ::getegid();
    return own;
}

}  // namespace binder_host::socket
