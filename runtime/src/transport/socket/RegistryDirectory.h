// The directory in which services publish their sockets: one socket per
// instance, named by InstanceName's mapping, reachable only by this user.
//
// The directory is $BINDER_HOST_REGISTRY when that is set and not empty,
// else $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<euid>. It is
// opened once, without following a symbolic link at its own name, and every
// later step goes through that descriptor, so the directory that was checked
// is the one that is used. It is made 0700 when missing (its parent must
// exist); an existing one is never changed, only refused when another user
// owns it or group or others can reach it. Sockets are made 0600.
//
// A service also holds an exclusive flock(2) on "<socket name>#lock" for as
// long as it listens, so that two services starting at once cannot both
// decide that the other's socket is stale. The kernel drops the lock when the
// process dies, however it dies. Entries are trusted only when they are what
// they should be: a socket owned by this user (or root), a lock that is a
// regular file owned by this user; links are never followed.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace binder_host::socket {

// A socket listening for one instance, and the lock that says so.
struct ServiceListener {
    UniqueFd socket;  // non-blocking, close-on-exec
    UniqueFd lock;
    std::string fileName;
};

enum class MissingDirectory { kCreate, kLeave };

// Whether a service process holds an instance's lock.
enum class Registration { kNone, kHeld };

class RegistryDirectory {
  public:
    // The directory this process uses now, by the rule above.
    static std::string currentPath();

    // Opens `path`, making it first when it is missing and `missing` says
    // so. Null when it cannot be made or opened, is a link or no directory,
    // or is not private to this user; `*whyNot` (when given) then holds a
    // sentence for a person: the path, its owner and mode, what to do. With
    // MissingDirectory::kLeave, a missing directory gives null and an empty
    // `*whyNot`. Logs nothing: the caller decides who is told.
    static std::unique_ptr<RegistryDirectory> open(
            const std::string& path, MissingDirectory missing = MissingDirectory::kCreate,
            std::string* whyNot = nullptr);

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // Binds and listens for `instance`. 0 on success; EINVAL for a name that
    // maps to no file; EADDRINUSE when a live service holds the name (it is
    // never taken over); EPERM when an entry of the name is not ours to use
    // (a link, another user's file; logged); another errno when the socket
    // cannot be made. A socket of ours left by a dead service is replaced.
    int listen(std::string_view instance, ServiceListener* listener) const;

    // A blocking, close-on-exec socket connected to `instance`'s service,
    // in `*connected`. 0 on success; EINVAL for a name that maps to no file;
    // ENOENT when no socket is there; ECONNREFUSED when the socket is stale;
    // EPERM when the entry is not a socket of this user or root (`*whyNot`,
    // when given, says so for a person; nothing is logged, as lookups are
    // repeated); another errno otherwise. Gives up after a few seconds when
    // the service does not take the connection. The caller must still check
    // who accepted it (the entry can change between the check and the
    // connect).
    int connect(std::string_view instance, UniqueFd* connected,
                std::string* whyNot = nullptr) const;

    // Whether a live process holds the lock of the instance whose socket
    // file is `fileName`. Creates nothing.
    Registration registrationOf(const std::string& fileName) const;

  private:
    RegistryDirectory(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    // The address of `fileName` inside the directory, through
    // /proc/self/fd/<fd>, so that the kernel resolves it in the directory
    // we opened and checked, not by the path string again.
    socklen_t addressOf(const std::string& fileName, sockaddr_un* address) const;

    std::string path_;
    UniqueFd fd_;
};

}  // namespace binder_host::socket
