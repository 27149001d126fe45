/*
 * Publishes binder services as sockets in a registry directory, connects to them by name, lists
 * them and makes loopback proxies inside the process. Publishing opens the directory, creating it
 * if need be, obtains a listener and gives it to the event loop, while the caller keeps the handle
 * that withdraws it. Connecting opens the directory without creating it, checks who accepted,
 * starts a connection on the dispatcher and waits for the root; a shared root later runs the same
 * steps for its further connections. Allocation failures caught in the try blocks become ordinary
 * results, since the methods are noexcept.
 */
#include "transport/socket/SocketProcessTransport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/TransportLog.h"
#include "base/UniqueFd.h"
#include "transport/socket/InstanceName.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/PublishedService.h"
#include "transport/socket/RegistryDirectory.h"
#include "transport/socket/SharedRoot.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::socket {
namespace {

// How long a connection opened for a thread that finds every connection of
// a shared root busy, or a loopback's, may take to hand over its root.
constexpr std::chrono::seconds kHandshakeTimeout{5};

// What one connection to a service's socket gave: the connection with the
// root it offers, or the reason there is none.
struct ServiceConnection {
    std::shared_ptr<SocketConnection> connection;
    Sp<AIBinder> root;
    // Stays kAbsent unless a step finds better evidence, so an early return with nothing set means
    // "not there".
    ConnectOutcome outcome = ConnectOutcome::kAbsent;
    std::string whyRefused;  // for ConnectOutcome::kRefused
};

// Connects to `instance`'s socket in the registry directory at `path` and
// waits at most `handshake` for the root the service offers.
ServiceConnection connectToService(const std::string& path, const char* instance,
                                   Dispatcher& dispatcher,
                                   std::chrono::milliseconds handshake) noexcept {
    ServiceConnection result;
    try {
        const std::optional<std::string> fileName = socketFileNameFor(instance);
        if (!fileName) return result;
        // Moves `result` out, so a caller must return at once and not touch `result` again.
        const auto refused = [&result](std::string why) {
            result.outcome = ConnectOutcome::kRefused;
            result.whyRefused = std::move(why);
            return std::move(result);
        };
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory =
                RegistryDirectory::open(path, MissingDirectory::kLeave, &whyNot);
        // An empty reason means the directory does not exist, which counts as an absent service; a
        // reason means it was found unfit and the lookup is refused.
        if (!directory) return whyNot.empty() ? std::move(result) : refused(std::move(whyNot));
        // A service that holds its lock but does not answer is stopped or
        // wedged, which its users must be told apart from "not there".
        const auto unanswered = [&] {
            // The lock is looked at only after a failure: held gives kNotResponding, otherwise the
            // outcome remains kAbsent.
            if (directory->registrationOf(*fileName) == Registration::kHeld) {
                result.outcome = ConnectOutcome::kNotResponding;
            }
            return std::move(result);
        };
        UniqueFd connected;
        const int error = directory->connect(instance, &connected, &whyNot);
        if (error == EPERM) return refused(std::move(whyNot));
        // A timeout is reported as not responding without asking for the lock.
        if (error == ETIMEDOUT) {
            result.outcome = ConnectOutcome::kNotResponding;
            return result;
        }
        if (error != 0) {
            // Absent and stale services are ordinary answers, not trouble.
            if (error != ENOENT && error != ECONNREFUSED) {
                logTransport("cannot reach service %s: %s", instance, std::strerror(error));
            }
            return unanswered();
        }
        PeerCredentials peer;
        if (!readPeerCredentials(connected.get(), &peer)) return unanswered();
        // The entry was checked before the connect, but it may have changed
        // since; who accepted is what counts, and nothing is sent to a
        // stranger, not even the hello.
        if (!isTrustedPeer(peer)) {
            return refused("its socket in " + path + " is served by uid " +
                           std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
                           "), neither this user nor root");
        }
        std::shared_ptr<SocketConnection> connection =
                SocketConnection::start(std::move(connected), nullptr, peer, dispatcher,
                                        std::string("service ") + instance);
        if (!connection) return unanswered();
        // Blocks for up to `handshake`; without a root the connection is of no use and this
        // function's reference to it is dropped on return.
        Sp<AIBinder> root = connection->takeRoot(handshake);
        if (!root) return unanswered();
        // Connection and root are set together and only here, so callers can test `connection`
        // alone to know that both are present.
        result.connection = std::move(connection);
        result.root = std::move(root);
        result.outcome = ConnectOutcome::kFound;
        return result;
    } catch (const std::bad_alloc&) {
        // A fresh value is returned because `result` may be half filled or moved from; running out
        // of memory thus reads as kAbsent.
        return ServiceConnection{};
    }
}

// A published instance's listening socket, withdrawn from the loop.
class SocketPublication final : public Publication {
  public:
    // Shares the listener but only refers to the loop, so the loop must still exist when
    // withdraw() is called.
    SocketPublication(std::shared_ptr<PublishedService> listener, EventLoop& loop) noexcept
        : listener_(std::move(listener)), loop_(loop) {}

    void withdraw() noexcept override {
        // The listener is withdrawn before the wake, so that the loop finds the change already
        // made when it runs.
        listener_->withdraw();
        loop_.wake();
    }

  private:
    const std::shared_ptr<PublishedService> listener_;
    EventLoop& loop_;
};

// Why a missing directory could not be made, or "" when it could.
std::string whyMissingCannotBeMade(const std::string& path) {
    // Keeps what precedes the last slash: "/run/user/reg" gives "/run/user", "/reg" gives "/", and
    // "reg", having no slash, gives ".".
    const size_t slash = path.find_last_of('/');
    const std::string parent =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
    return "registry directory " + path + " is missing and so is its parent " + parent +
           " (only the last name is made); set BINDER_HOST_REGISTRY (or XDG_RUNTIME_DIR) to a "
           "directory of this user that only this user can reach (mode 0700)";
}

}  // namespace

// `bounds` goes to dispatcher_ alone; loopbackDispatcher_, which serves the process's own objects
// to itself, is default-constructed.
SocketProcessTransport::SocketProcessTransport(const PeerBounds& bounds) noexcept
    : dispatcher_(bounds) {}

std::string SocketProcessTransport::registryScope() noexcept {
    try {
        return RegistryDirectory::currentPath();
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

PublishOutcome SocketProcessTransport::publish(const std::string& scope, const char* instance,
                                               const Sp<AIBinder>& local,
                                               std::unique_ptr<Publication>* publication) noexcept {
    // Checked before the directory is opened, because opening with kCreate could otherwise make a
    // directory for a name that can't be published.
    if (!socketFileNameFor(instance)) return PublishOutcome::kBadName;
    try {
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory =
                RegistryDirectory::open(scope, MissingDirectory::kCreate, &whyNot);
        if (!directory) {
            logTransport("cannot publish %s: %s", instance, whyNot.c_str());
            return PublishOutcome::kNotPublished;
        }
        ServiceListener listener;
        const int error = directory->listen(instance, &listener);
        if (error == EINVAL) return PublishOutcome::kBadName;
        if (error == EPERM) return PublishOutcome::kNotPublished;  // the entry is logged
        if (error == EADDRINUSE) {
            logTransport("cannot publish %s: a live service holds the name in %s", instance,
                         scope.c_str());
            return PublishOutcome::kNotPublished;
        }
        if (error != 0) {
            logTransport("cannot publish %s in %s: %s", instance, scope.c_str(),
                         std::strerror(error));
            return PublishOutcome::kNotPublished;
        }
        auto published = std::make_shared<PublishedService>(instance, std::move(listener), local,
                                                            dispatcher_);
        // The handle is allocated before the loop receives the listener: if memory runs out here,
        // nothing has been added that would need taking back. `*publication` is written only after
        // the add succeeds, so on failure the caller's pointer is untouched.
        auto made = std::make_unique<SocketPublication>(published, loop_);
        if (!loop_.add(std::move(published))) return PublishOutcome::kNotPublished;
        *publication = std::move(made);
    } catch (const std::bad_alloc&) {
        return PublishOutcome::kNotPublished;
    }
    return PublishOutcome::kPublished;
}

Connected SocketProcessTransport::connect(const std::string& scope, const char* instance,
                                          std::chrono::milliseconds handshake) noexcept {
    try {
        ServiceConnection first = connectToService(scope, instance, dispatcher_, handshake);
        if (!first.connection) {
            // Passes on why the first attempt failed, so the caller can tell absent, refused and
            // not responding apart.
            return Connected{nullptr, first.outcome, std::move(first.whyRefused)};
        }
        // More connections to the service are opened as threads of this
        // process call it at once (SharedRoot.h); the binder stays one.
        SharedRoot::Connect more = [scope, name = std::string(instance),
                                    &dispatcher = dispatcher_](Sp<AIBinder>* next) {
            // On failure both the connection and `*next` come out null; the outcome and its reason
            // are dropped.
            ServiceConnection another =
                    connectToService(scope, name.c_str(), dispatcher, kHandshakeTimeout);
            *next = std::move(another.root);
            return std::move(another.connection);
        };
        Sp<AIBinder> alone;
        // When no shared binder is made, the one left in `alone` is returned instead, and the
        // outcome is still kFound.
        Sp<AIBinder> shared = SharedRoot::make(std::move(first.connection), std::move(first.root),
                                               std::move(more), &alone);
        return Connected{shared ? std::move(shared) : std::move(alone), ConnectOutcome::kFound,
                         std::string()};
    } catch (const std::bad_alloc&) {
        return Connected{};
    }
}

binder_status_t SocketProcessTransport::checkRegistry(std::string* message) noexcept {
    try {
        const std::string path = RegistryDirectory::currentPath();
        std::string whyNot;
        // Opened with kLeave so that a check creates nothing. A missing directory gives no reason
        // of its own, so its parent decides: if that exists, publishing could make the directory
        // and the registry counts as usable.
        if (!RegistryDirectory::open(path, MissingDirectory::kLeave, &whyNot) && whyNot.empty()) {
            whyNot = whyMissingCannotBeMade(path);
        }
        // Worked out before the next statement, which may move `whyNot` away and leave it unfit
        // for testing.
        const bool usable = whyNot.empty();
        *message = usable ? path : std::move(whyNot);
        return usable ? STATUS_OK : STATUS_PERMISSION_DENIED;
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

binder_status_t SocketProcessTransport::listInstances(
        std::vector<RegisteredInstance>* instances) noexcept {
    try {
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory = RegistryDirectory::open(
                RegistryDirectory::currentPath(), MissingDirectory::kLeave, &whyNot);
        // A missing directory means nothing has been published, so the answer is an empty success;
        // a directory refused for a reason is an error.
        if (!directory) return whyNot.empty() ? STATUS_OK : STATUS_PERMISSION_DENIED;
        // Read through a descriptor of its own: readdir moves the offset,
        // and the directory is the one already checked.
        const int listFd = ::openat(directory->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return STATUS_PERMISSION_DENIED;
        // Once fdopendir succeeds, closedir also closes `listFd`. If it fails, the descriptor
        // still belongs to this function and is closed by hand below.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
        if (!dir) {
            ::close(listFd);
            return STATUS_NO_MEMORY;
        }
        while (const dirent* found = ::readdir(dir.get())) {
            std::optional<std::string> instance = instanceForSocketFileName(found->d_name);
            if (!instance) continue;
            struct stat info {};
            // The entry itself is examined, so a symbolic link is skipped even if it leads to a
            // socket. Entries that vanished since readdir, or that belong to neither this
            // effective user nor root, are skipped too.
            if (::fstatat(directory->fd(), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISSOCK(info.st_mode) || (info.st_uid != ::geteuid() && info.st_uid != 0)) {
                continue;
            }
            // A socket whose lock is not held is still listed, with `live` false, so leftovers of
            // ended services stay visible.
            const bool live = directory->registrationOf(found->d_name) == Registration::kHeld;
            instances->push_back(RegisteredInstance{std::move(*instance), live});
        }
        sortByName(instances);
    } catch (const std::bad_alloc&) {
        // Entries appended before memory ran out remain in `*instances`, unsorted.
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

Sp<AIBinder> SocketProcessTransport::newLoopbackProxy(const Sp<AIBinder>& local) noexcept {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    // Both ends get an owner at once, so the early returns below don't leak a descriptor.
    UniqueFd serving(fds[0]);
    UniqueFd calling(fds[1]);
    const PeerCredentials self = ownCredentials();
    // The serving end offers `local` as its root and runs on the loopback dispatcher; the calling
    // end offers none and runs on the ordinary one. Serving starts first, so that takeRoot below
    // has an end to hear from. Both ends carry this process's own credentials.
    if (!SocketConnection::start(std::move(serving), local, self, loopbackDispatcher_,
                                 "loopback service")) {
        return nullptr;
    }
    std::shared_ptr<SocketConnection> client = SocketConnection::start(
            std::move(calling), nullptr, self, dispatcher_, "loopback client");
    if (!client) return nullptr;
    return client->takeRoot(kHandshakeTimeout);
}

}  // namespace binder_host::socket
