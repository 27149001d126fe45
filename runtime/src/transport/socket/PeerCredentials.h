// Who is at the other end of a connected Unix socket, as the kernel says.
#pragma once

#include <sys/types.h>

namespace binder_host::socket {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials the kernel recorded for the peer of the connected socket
// `fd` when the connection was made (for a socketpair: its creator). Never
// anything the peer says of itself. False when the kernel gives none.
bool readPeerCredentials(int fd, PeerCredentials* credentials);

// Whether a peer may be talked to at all: one running as this process's
// effective user, or as root (who can reach everything of ours anyway).
bool isTrustedPeer(const PeerCredentials& peer);

// This process's own, for a connection to itself.
PeerCredentials ownCredentials();

}  // namespace binder_host::socket
