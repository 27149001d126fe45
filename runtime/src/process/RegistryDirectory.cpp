#include "process/RegistryDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "transport/socket/InstanceName.h"
#include "transport/socket/TransportLog.h"

namespace binder_host::process {
namespace {

using socket::logTransport;

constexpr char kLockSuffix[] = "#lock";
// A service that does not take a connection in this time is treated as gone.
constexpr time_t kConnectTimeoutSeconds = 5;

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

UniqueFd newStreamSocket(int extraFlags) {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0));
}

}  // namespace

std::string RegistryDirectory::currentPath() {
    if (const char* path = nonEmptyEnv("BINDER_HOST_REGISTRY")) return path;
    if (const char* runtimeDir = nonEmptyEnv("XDG_RUNTIME_DIR")) {
        return std::string(runtimeDir) + "/binder-host";
    }
    return "/tmp/binder-host-" + std::to_string(::geteuid());
}

std::unique_ptr<RegistryDirectory> RegistryDirectory::open(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        logTransport("cannot make the registry directory %s: %s", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        logTransport("cannot open the registry directory %s: %s", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        logTransport("cannot inspect the registry directory %s: %s", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    // In a shared place such as /tmp another user may have made the name
    // first; their directory would let them see and take over our services.
    if (info.st_uid != ::geteuid()) {
        logTransport("registry directory %s belongs to uid %u, not to this user (%u)", path.c_str(),
                     static_cast<unsigned>(info.st_uid), static_cast<unsigned>(::geteuid()));
        return nullptr;
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        logTransport("cannot make the registry directory %s private: %s", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<RegistryDirectory>(new RegistryDirectory(path, std::move(fd)));
}

socklen_t RegistryDirectory::addressOf(const std::string& fileName, sockaddr_un* address) const {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::string full = path_ + "/" + fileName;
    if (full.size() >= sizeof address->sun_path) {
        // The magic link resolves to the directory we opened, so the bound
        // file lands in it whatever the length of its path.
        full = "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + fileName;
    }
    // kMaxSocketFileName keeps even the /proc form inside sun_path.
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
    UniqueFd lock(::openat(fd_.get(), lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return errno;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? EADDRINUSE : errno;
    }

    UniqueFd listening = newStreamSocket(SOCK_NONBLOCK);
    if (!listening) return errno;
    sockaddr_un address;
    const socklen_t addressSize = addressOf(*fileName, &address);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) != 0) {
        if (errno != EADDRINUSE) return errno;
        // Holding the lock, no service of this runtime can be there; still,
        // only a socket that refuses connections is taken to be stale.
        UniqueFd probe = newStreamSocket(SOCK_NONBLOCK);
        if (!probe) return errno;
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) == 0 ||
            (errno != ECONNREFUSED && errno != ENOENT)) {
            return EADDRINUSE;
        }
        struct stat info {};
        if (::fstatat(fd_.get(), fileName->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISSOCK(info.st_mode)) {
                logTransport("registry entry %s/%s is not a socket; not replacing it",
                             path_.c_str(), fileName->c_str());
                return EADDRINUSE;
            }
            if (::unlinkat(fd_.get(), fileName->c_str(), 0) != 0 && errno != ENOENT) return errno;
        } else if (errno != ENOENT) {
            return errno;
        }
        if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), addressSize) !=
            0) {
            return errno;
        }
    }
    // The directory is private already; the mode is a second fence.
    if (::fchmodat(fd_.get(), fileName->c_str(), 0600, 0) != 0) return errno;
    if (::listen(listening.get(), SOMAXCONN) != 0) return errno;

    listener->socket = std::move(listening);
    listener->lock = std::move(lock);
    listener->fileName = *fileName;
    return 0;
}

int RegistryDirectory::connect(std::string_view instance, UniqueFd* connected) const {
    const std::optional<std::string> fileName = socket::socketFileNameFor(instance);
    if (!fileName) return EINVAL;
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

}  // namespace binder_host::process
