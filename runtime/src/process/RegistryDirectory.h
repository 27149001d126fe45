// The directory in which services publish their sockets: one socket per
// instance, named by InstanceName's mapping, reachable only by this user.
//
// The directory is $BINDER_HOST_REGISTRY when that is set and not empty,
// else $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<uid>. It is made
// 0700 when missing, and refused when it belongs to another user. Sockets
// are made 0600.
//
// A service also holds an exclusive flock(2) on "<socket name>#lock" for as
// long as it listens, so that two services starting at once cannot both
// decide that the other's socket is stale. The kernel drops the lock when the
// process dies, however it dies.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <string_view>

#include "transport/socket/UniqueFd.h"

namespace binder_host::process {

using socket::UniqueFd;

// A socket listening for one instance, and the lock that says so.
struct ServiceListener {
    UniqueFd socket;  // non-blocking, close-on-exec
    UniqueFd lock;
    std::string fileName;
};

class RegistryDirectory {
  public:
    // The directory this process uses now, by the rule above.
    static std::string currentPath();

    // Opens (and when missing, makes) the directory at `path`. Null when it
    // cannot be made or is not private to this user; the reason is logged.
    static std::unique_ptr<RegistryDirectory> open(const std::string& path);

    const std::string& path() const { return path_; }

    // Binds and listens for `instance`. 0 on success; EINVAL for a name that
    // maps to no file; EADDRINUSE when a live service holds the name (it is
    // never taken over); another errno when the socket cannot be made. A
    // socket left by a dead service is replaced.
    int listen(std::string_view instance, ServiceListener* listener) const;

    // A blocking, close-on-exec socket connected to `instance`'s service,
    // in `*connected`. 0 on success; EINVAL for a name that maps to no file;
    // ENOENT when no socket is there; ECONNREFUSED when the socket is stale;
    // another errno otherwise. Gives up after a few seconds when the service
    // does not take the connection.
    int connect(std::string_view instance, UniqueFd* connected) const;

  private:
    RegistryDirectory(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    // The address of `fileName` inside the directory. Through
    // /proc/self/fd/<fd> when the plain path would not fit sun_path.
    socklen_t addressOf(const std::string& fileName, sockaddr_un* address) const;

    std::string path_;
    UniqueFd fd_;
};

}  // namespace binder_host::process
