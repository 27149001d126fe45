#include "transport/socket/RegistryDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/TransportLog.h"
#include "transport/socket/InstanceName.h"

namespace binder_host::socket {
namespace {

constexpr char kLockSuffix[] = "#lock";
// A service that does not take a connection in this time is treated as gone.
constexpr time_t kConnectTimeoutSeconds = 5;
// A listing probes a lock with a shared flock for a moment; a service that
// starts just then tries again rather than taking the probe for a rival.
constexpr int kLockAttempts = 20;
constexpr std::chrono::milliseconds kLockRetryPause{2};

constexpr char kWhatToDo[] =
        "; set BINDER_HOST_REGISTRY (or XDG_RUNTIME_DIR) to a directory of this user that "
        "only this user can reach (mode 0700)";

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

UniqueFd newStreamSocket(int extraFlags) {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0));
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return written < 0 ? std::string() : std::string(text);
}

// A trailing '/' would make the kernel follow a link at the last name
// whatever O_NOFOLLOW says.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool ownedByUs(const struct stat& info) {
    return info.st_uid == ::geteuid();
}

const char* kindOf(const struct stat& info) {
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISREG(info.st_mode)) return "a regular file";
    if (S_ISDIR(info.st_mode)) return "a directory";
    return "a special file";
}

unsigned permissionBits(const struct stat& info) {
    return static_cast<unsigned>(info.st_mode & 07777);
}

}  // namespace

std::string RegistryDirectory::currentPath() {
    if (const char* path = nonEmptyEnv("BINDER_HOST_REGISTRY")) return path;
    if (const char* runtimeDir = nonEmptyEnv("XDG_RUNTIME_DIR")) {
        return std::string(runtimeDir) + "/binder-host";
    }
    return "/tmp/binder-host-" + std::to_string(::geteuid());
}

std::unique_ptr<RegistryDirectory> RegistryDirectory::open(const std::string& requested,
                                                           MissingDirectory missing,
                                                           std::string* whyNot) {
    std::string ignored;
    std::string& why = whyNot != nullptr ? *whyNot : ignored;
    why.clear();
    const std::string path = withoutTrailingSlashes(requested);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    UniqueFd fd(::open(path.c_str(), kFlags));
    bool created = false;
    if (!fd && errno == ENOENT && missing == MissingDirectory::kCreate) {
        // Only the last name is made: a missing parent is the operator's
        // to make, with the owner and mode they choose.
        if (::mkdir(path.c_str(), 0700) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            why = formatted("cannot make the registry directory %s: %s%s", path.c_str(),
                            std::strerror(errno), kWhatToDo);
            return nullptr;
        }
        fd.reset(::open(path.c_str(), kFlags));
    }
    if (!fd) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && missing == MissingDirectory::kLeave) return nullptr;
        // A link at the name gives ELOOP, or ENOTDIR when it points at a
        // directory.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &link) == 0 &&
            S_ISLNK(link.st_mode)) {
            // Whoever made the link chose where it points, not this user.
            why = formatted(
                    "registry directory %s is a symbolic link (owner uid %u), which is "
                    "not followed%s",
                    path.c_str(), static_cast<unsigned>(link.st_uid), kWhatToDo);
        } else if (error == ENOTDIR) {
            why = formatted("registry path %s is not a directory%s", path.c_str(), kWhatToDo);
        } else {
            why = formatted("cannot open the registry directory %s: %s%s", path.c_str(),
                            std::strerror(error), kWhatToDo);
        }
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        why = formatted("cannot inspect the registry directory %s: %s", path.c_str(),
                        std::strerror(errno));
        return nullptr;
    }
    // In a shared place such as /tmp another user may have made the name
    // first; their directory would let them see and take over our services.
    if (!ownedByUs(info)) {
        why = formatted(
                "registry directory %s belongs to uid %u (mode %04o), not to this "
                "user (uid %u)%s",
                path.c_str(), static_cast<unsigned>(info.st_uid), permissionBits(info),
                static_cast<unsigned>(::geteuid()), kWhatToDo);
        return nullptr;
    }
    // A directory this call made may have lost bits to the umask; it is
    // ours to fix. Any other directory is the operator's and is left as it is.
    if (created && (info.st_mode & 0777) != 0700) {
        if (::fchmod(fd.get(), 0700) != 0 || ::fstat(fd.get(), &info) != 0) {
            why = formatted("cannot make the new registry directory %s private: %s", path.c_str(),
                            std::strerror(errno));
            return nullptr;
        }
    }
    if ((info.st_mode & 077) != 0) {
        why = formatted(
                "registry directory %s (owner uid %u, mode %04o) can be reached by "
                "group or others and is not changed; make it private (chmod 700)%s",
                path.c_str(), static_cast<unsigned>(info.st_uid), permissionBits(info), kWhatToDo);
        return nullptr;
    }
    // Sockets are bound and reached through /proc/self/fd (addressOf); it
    // must lead to this very directory.
    const std::string throughProc = "/proc/self/fd/" + std::to_string(fd.get());
    struct stat viaProc {};
    if (::stat(throughProc.c_str(), &viaProc) != 0 || viaProc.st_dev != info.st_dev ||
        viaProc.st_ino != info.st_ino) {
        why = formatted("cannot reach the registry directory %s through %s (is /proc mounted?)",
                        path.c_str(), throughProc.c_str());
        return nullptr;
    }
    return std::unique_ptr<RegistryDirectory>(new RegistryDirectory(path, std::move(fd)));
}

socklen_t RegistryDirectory::addressOf(const std::string& fileName, sockaddr_un* address) const {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The magic link resolves to the directory we opened, so the socket is
    // bound or reached in it whatever happened to its path since. (qemu's
    // user mode passes /proc/self/fd through to the host, where the
    // descriptors are the same.)
    const std::string full = "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + fileName;
    static_assert(socket::kMaxSocketFileName + sizeof "/proc/self/fd/2147483647/" <=
                          sizeof(sockaddr_un::sun_path),
                  "socket file names must fit the /proc form of the address");
    std::memcpy(address->sun_path, full.c_str(), full.size() + 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + full.size() + 1);
}

int RegistryDirectory::listen(std::string_view instance, ServiceListener* listener) const {
    const std::optional<std::string> fileName = socket::socketFileNameFor(instance);
    if (!fileName) return EINVAL;

    const std::string lockName = *fileName + kLockSuffix;
    // O_NOFOLLOW: a planted link must not make us create or lock a file
    // where it points.
    UniqueFd lock(::openat(fd_.get(), lockName.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!lock) {
        if (errno != ELOOP) return errno;
        logTransport("registry entry %s/%s is a symbolic link; not using it", path_.c_str(),
                     lockName.c_str());
        return EPERM;
    }
    struct stat lockInfo {};
    if (::fstat(lock.get(), &lockInfo) != 0) return errno;
    if (!S_ISREG(lockInfo.st_mode) || !ownedByUs(lockInfo)) {
        logTransport(
                "registry entry %s/%s is %s of uid %u, not a regular file of this user; "
                "not using it",
                path_.c_str(), lockName.c_str(), kindOf(lockInfo),
                static_cast<unsigned>(lockInfo.st_uid));
        return EPERM;
    }
    for (int attempt = 1;; ++attempt) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK) return errno;
        if (attempt == kLockAttempts) return EADDRINUSE;
        std::this_thread::sleep_for(kLockRetryPause);
    }

    UniqueFd listening = newStreamSocket(SOCK_NONBLOCK);
    if (!listening) return errno;
    sockaddr_un address;
    const socklen_t addressSize = addressOf(*fileName, &address);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) != 0) {
        if (errno != EADDRINUSE) return errno;
        // Something has the name. Only a socket of ours is looked at any
        // further: the probe below would follow a link to wherever it points.
        struct stat info {};
        if (::fstatat(fd_.get(), fileName->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? EAGAIN : errno;
        }
        if (!S_ISSOCK(info.st_mode) || !ownedByUs(info)) {
            logTransport(
                    "registry entry %s/%s is %s of uid %u, not a socket of this user; "
                    "not replacing it",
                    path_.c_str(), fileName->c_str(), kindOf(info),
                    static_cast<unsigned>(info.st_uid));
            return EPERM;
        }
        // Holding the lock, no service of this runtime can be there; still,
        // only a socket that refuses connections is taken to be stale.
        UniqueFd probe = newStreamSocket(SOCK_NONBLOCK);
        if (!probe) return errno;
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) == 0 ||
            (errno != ECONNREFUSED && errno != ENOENT)) {
            return EADDRINUSE;
        }
        if (::unlinkat(fd_.get(), fileName->c_str(), 0) != 0 && errno != ENOENT) return errno;
        if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) !=
            0) {
            return errno;
        }
    }
    // The directory is private already; the mode is a second fence. The
    // socket was just made by us, and the flag keeps a link from being
    // followed should it have been swapped since.
    if (::fchmodat(fd_.get(), fileName->c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (::listen(listening.get(), SOMAXCONN) != 0) return errno;

    listener->socket = std::move(listening);
    listener->lock = std::move(lock);
    listener->fileName = *fileName;
    return 0;
}

int RegistryDirectory::connect(std::string_view instance, UniqueFd* connected,
                               std::string* whyNot) const {
    const std::optional<std::string> fileName = socket::socketFileNameFor(instance);
    if (!fileName) return EINVAL;
    // The kernel follows a link at the socket's name in connect(), so the
    // entry is looked at first. Between this look and the connect the entry
    // can still change (only for this user or root, who can write here):
    // the fence that holds is the caller's check of the peer's credentials
    // on the connected socket.
    struct stat info {};
    if (::fstatat(fd_.get(), fileName->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISSOCK(info.st_mode) || (!ownedByUs(info) && info.st_uid != 0)) {
        if (whyNot != nullptr) {
            *whyNot = formatted(
                    "registry entry %s/%s is %s of uid %u, not a socket of this user "
                    "or root",
                    path_.c_str(), fileName->c_str(), kindOf(info),
                    static_cast<unsigned>(info.st_uid));
        }
        return EPERM;
    }
    UniqueFd sock = newStreamSocket(0);
    if (!sock) return errno;
    sockaddr_un address;
    const socklen_t addressSize = addressOf(*fileName, &address);
    // A Unix socket's connect waits only while the listener's backlog is
    // full; the send timeout bounds that wait.
    timeval timeout{kConnectTimeoutSeconds, 0};
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        return errno;
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) != 0) {
        return errno == EAGAIN ? ETIMEDOUT : errno;
    }
    timeval none{0, 0};
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return errno;
    *connected = std::move(sock);
    return 0;
}

Registration RegistryDirectory::registrationOf(const std::string& fileName) const {
    const std::string lockName = fileName + kLockSuffix;
    // No O_CREAT: looking must leave the directory as it is. O_NONBLOCK: a
    // planted FIFO must not hang the open.
    UniqueFd lock(
            ::openat(fd_.get(), lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!lock) return Registration::kNone;
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || !ownedByUs(info)) {
        return Registration::kNone;
    }
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Registration::kHeld : Registration::kNone;
    }
    // Closing the descriptor drops the shared lock at once.
    return Registration::kNone;
}

}  // namespace binder_host::socket
