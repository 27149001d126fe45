/*
 * Checks which registry directories are accepted, and that sockets and locks are made, found and
 * replaced only inside the one that was opened. Most tests open a directory in a TempDir, plant
 * entries with plain system calls, then call listen() and connect() and compare the returned errno
 * values. What lies around the registry is inspected as well, since a refusal must also leave
 * modes, owners and link targets as they were. Tests about another user's files need root and are
 * skipped otherwise.
 */
#include "transport/socket/RegistryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/ForkedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "transport/socket/InstanceName.h"

namespace binder_host::socket {
namespace {

using testing::ForkedChild;
using testing::ScopedEnv;
using testing::TempDir;

// The slash cannot stand in a file name, so using this instance also exercises the mapping from
// instance to file name.
constexpr char kInstance[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default";
// A uid no account on the machine uses.
constexpr uid_t kStrangerUid = 54321;

// lstat() reports on a link itself rather than its target, which the checks for planted links rely
// on. If it fails, the test is marked failed and the zeroed mode is returned.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

std::set<std::string> entriesOf(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Binds a listening socket at `path` without the registry's lock;
// non-blocking, so that a test can count the connections it got.
UniqueFd rawListener(const std::string& path) {
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The socket file stays behind when the descriptor is closed. Failure gives an invalid
    // descriptor, which callers that need the listener check with valid().
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock.get(), 4) != 0) {
        return UniqueFd();
    }
    return sock;
}

// Accepts and closes every connection waiting on `listening`; how many.
int drainConnections(const UniqueFd& listening) {
    int count = 0;
    // Each accepted descriptor is a temporary, closed before the next turn. The loop ends when
    // accept4() finds the queue empty, so the listener must be non-blocking; a blocking one would
    // hang here.
    while (UniqueFd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC)).valid())
        ++count;
    return count;
}

TEST(RegistryDirectory, PathFollowsTheEnvironment) {
    const std::string uidDefault = "/tmp/binder-host-" + std::to_string(::geteuid());
    // The registry variable wins and is used as it stands; the runtime directory gets a
    // subdirectory appended; the last resort carries the effective uid. An empty variable gives
    // the same path as a null one.
    struct Case {
        const char* registry;
        const char* runtimeDir;
        std::string expected;
    } cases[] = {
            {"/somewhere/reg", "/run/user/5", "/somewhere/reg"},
            {nullptr, "/run/user/5", "/run/user/5/binder-host"},
            {"", "/run/user/5", "/run/user/5/binder-host"},
            {nullptr, nullptr, uidDefault},
            {"", "", uidDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv registry("BINDER_HOST_REGISTRY", c.registry);
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(RegistryDirectory::currentPath(), c.expected);
    }
}

TEST(RegistryDirectory, MakesAPrivateDirectoryOnlyAtTheLastName) {
    TempDir temp;
    const std::string made = temp.path() + "/registry";
    ASSERT_NE(RegistryDirectory::open(made), nullptr);
    EXPECT_EQ(modeOf(made) & 0777, 0700u);
    // Opened again, it is the same directory, left as it is.
    ASSERT_NE(RegistryDirectory::open(made + "/"), nullptr);
    EXPECT_EQ(modeOf(made) & 0777, 0700u);

    // Only the last name is made. With its parent absent the open fails, and the parent is not
    // made on the way.
    EXPECT_EQ(RegistryDirectory::open(temp.path() + "/missing/parent"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "/missing"));
    const std::string file = temp.path() + "/file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(RegistryDirectory::open(file), nullptr);
}

// Directories the runtime did not make are refused, never changed.
TEST(RegistryDirectory, RefusesADirectoryOthersCanReachAndLeavesItsMode) {
    TempDir temp;
    // The modes cover group and others separately, down to a lone search bit in 0701 and 0710. The
    // sticky bit in 01777 does not make up for the open permissions.
    for (const mode_t mode : {0777, 01777, 0770, 0750, 0707, 0701, 0710}) {
        SCOPED_TRACE(mode);
        // to_string() writes the mode in decimal, so 0777 gives "open-511"; the names only have to
        // differ.
        const std::string path = temp.path() + "/open-" + std::to_string(mode);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        // The mode is set by chmod() because the umask would trim what mkdir() is given.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(RegistryDirectory::open(path), nullptr);
        EXPECT_EQ(modeOf(path) & 07777, mode);
    }
}

TEST(RegistryDirectory, RefusesADirectoryOfAnotherUserAndLeavesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
    TempDir temp;
    const std::string foreign = temp.path() + "/foreign";
    // The mode is private, so the owner is the only ground left for refusing it.
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), kStrangerUid, kStrangerUid), 0);
    EXPECT_EQ(RegistryDirectory::open(foreign), nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(foreign.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kStrangerUid);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Whoever made a link chose where it points: the runtime does not follow it,
// however private the target looks, and changes nothing there.
TEST(RegistryDirectory, RefusesALinkAtTheRegistryPathAndLeavesItsTarget) {
    TempDir temp;
    struct Case {
        const char* what;
        mode_t targetMode;
    } cases[] = {{"an open directory", 0755}, {"a private directory", 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = temp.path() + "/target-" + std::to_string(c.targetMode);
        const std::string link = target + "-link";
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(RegistryDirectory::open(link), nullptr);
        // A trailing slash makes path lookup follow a final link even under O_NOFOLLOW, so this
        // spelling needs a refusal of its own.
        EXPECT_EQ(RegistryDirectory::open(link + "/"), nullptr);
        EXPECT_EQ(modeOf(target) & 07777, c.targetMode);
        // The emptiness check catches a runtime that refuses the link only after having made
        // something behind it.
        EXPECT_TRUE(entriesOf(target).empty());
    }
    // A dangling link is not made into a directory where it points.
    const std::string dangling = temp.path() + "/dangling";
    ASSERT_EQ(::symlink((temp.path() + "/elsewhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(RegistryDirectory::open(dangling), nullptr);
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "/elsewhere"));
}

TEST(RegistryDirectory, ListensAndConnectsWithPrivateSockets) {
    TempDir temp;
    auto registry = RegistryDirectory::open(temp.path());
    ASSERT_NE(registry, nullptr);
    ServiceListener listener;
    ASSERT_EQ(registry->listen(kInstance, &listener), 0);
    const std::string socketPath = temp.path() + "/" + listener.fileName;
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));
    EXPECT_EQ(modeOf(socketPath) & 0777, 0600u);
    EXPECT_EQ(modeOf(socketPath + "#lock") & 0777, 0600u);

    UniqueFd client;
    // connect() succeeds as soon as the connection is in the backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(registry->connect(kInstance, &client), 0);
    UniqueFd accepted(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted.valid());

    UniqueFd none;
    // Errors come back as errno values: a name without an entry is ENOENT, while an empty name is
    // EINVAL for both calls.
    EXPECT_EQ(registry->connect("nobody/here", &none), ENOENT);
    EXPECT_EQ(registry->connect("", &none), EINVAL);
    ServiceListener unusable;
    EXPECT_EQ(registry->listen("", &unusable), EINVAL);
}

TEST(RegistryDirectory, NoNameReachesOutsideTheDirectory) {
    TempDir temp;
    const std::string inner = temp.path() + "/reg";
    auto registry = RegistryDirectory::open(inner);
    ASSERT_NE(registry, nullptr);
    const char* names[] = {"..", "../escape", "a/../../escape", "/tmp/escape", ".", "sub/dir/x"};
    // The listeners are kept in a vector outside the loop so that all of them are still held when
    // the entries are counted.
    std::vector<ServiceListener> listeners(std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(registry->listen(names[i], &listeners[i]), 0);
        UniqueFd client;
        EXPECT_EQ(registry->connect(names[i], &client), 0);
    }
    EXPECT_EQ(entriesOf(temp.path()), std::set<std::string>{"reg"});
    // Each name yields one socket and one lock file, so 6 names make 12 entries. A smaller number
    // would mean that two names share a file.
    EXPECT_EQ(entriesOf(inner).size(), 2 * std::size(names));
}

TEST(RegistryDirectory, WorksBelowADirectoryPathLongerThanSunPath) {
    TempDir temp;
    std::string deep = temp.path();
    // On Linux sun_path holds 108 bytes and each turn adds 29 characters, so the loop stops at 216
    // or more. No socket address could hold the full path, so bind and connect must get there
    // another way.
    while (deep.size() < 2 * sizeof(sockaddr_un::sun_path)) {
        deep += "/a-rather-long-directory-name";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    auto registry = RegistryDirectory::open(deep + "/registry");
    ASSERT_NE(registry, nullptr);
    // At 300 characters the name also exceeds the 255 bytes Linux file systems commonly allow for
    // one entry, so it cannot be used unshortened. The test therefore asks the listener for the
    // file name.
    const std::string longName(300, 'q');
    ServiceListener listener;
    ASSERT_EQ(registry->listen(longName, &listener), 0);
    EXPECT_TRUE(S_ISSOCK(modeOf(deep + "/registry/" + listener.fileName)));
    UniqueFd client;
    ASSERT_EQ(registry->connect(longName, &client), 0);
    UniqueFd accepted(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted.valid());
}

TEST(RegistryDirectory, ALiveServiceIsNeverTakenOver) {
    TempDir temp;
    auto registry = RegistryDirectory::open(temp.path());
    ASSERT_NE(registry, nullptr);
    ServiceListener first;
    ASSERT_EQ(registry->listen(kInstance, &first), 0);
    ServiceListener second;
    // The second attempt comes from the same process and the same registry object, and is still
    // refused.
    EXPECT_EQ(registry->listen(kInstance, &second), EADDRINUSE);

    // A listener that knows nothing of the lock is live all the same.
    const std::string fileName = *socket::socketFileNameFor("raw");
    UniqueFd raw = rawListener(temp.path() + "/" + fileName);
    ASSERT_TRUE(raw.valid());
    ServiceListener overRaw;
    // Nobody holds a lock for this name, so only the socket itself can show that it is live. The
    // connect below proves that the refused attempt left it in place.
    EXPECT_EQ(registry->listen("raw", &overRaw), EADDRINUSE);
    UniqueFd client;
    EXPECT_EQ(registry->connect("raw", &client), 0);
}

TEST(RegistryDirectory, ReplacesTheSocketOfAServiceThatDied) {
    TempDir temp;
    auto registry = RegistryDirectory::open(temp.path());
    ASSERT_NE(registry, nullptr);
    // The service is killed: its lock goes with it, its socket file stays.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The listener lives inside the child's function, so pause() keeps its socket and lock held
    // until the kill.
    ForkedChild service([&] {
        ServiceListener listener;
        if (registry->listen(kInstance, &listener) != 0) return 1;
        if (::write(ready[1], "r", 1) != 1) return 2;
        ::pause();
        return 0;
    });
    ASSERT_TRUE(service.started());
    ::close(ready[1]);
    char byte = 0;
    // The parent's write end is closed, so a child that failed to listen gives 0 here instead of a
    // hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // SIGKILL cannot be caught, so no destructor gets to tidy up. Waiting for the child then
    // ensures that the kernel has released its lock and socket before the checks.
    service.kill(SIGKILL);
    service.wait();

    UniqueFd client;
    // The entry is still there but nobody listens, hence a refused connection and not ENOENT. This
    // is the state that listen() may replace.
    EXPECT_EQ(registry->connect(kInstance, &client), ECONNREFUSED);
    ServiceListener successor;
    ASSERT_EQ(registry->listen(kInstance, &successor), 0);
    EXPECT_EQ(registry->connect(kInstance, &client), 0);

    // The same holds for a socket whose owner simply closed it.
    const std::string fileName = *socket::socketFileNameFor("closed");
    // This socket never had a lock file, so the replacement must also work where the lock is made
    // for the first time.
    rawListener(temp.path() + "/" + fileName).reset();
    ServiceListener afterClose;
    EXPECT_EQ(registry->listen("closed", &afterClose), 0);
}

// What an entry of the registry points at decides nothing: links are not
// followed, entries of the wrong type are not used, and nothing is made
// where a planted link points.
TEST(RegistryDirectory, PlantedEntriesAreRefusedAndNothingIsMadeWhereTheyPoint) {
    TempDir temp;
    const std::string path = temp.path() + "/reg";
    auto registry = RegistryDirectory::open(path);
    ASSERT_NE(registry, nullptr);
    const std::string outside = temp.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    const std::string decoyName = *socket::socketFileNameFor("decoy");
    // The decoy really listens, so a connect that followed the link would succeed and be counted.
    UniqueFd decoy = rawListener(outside + "/" + decoyName);
    ASSERT_TRUE(decoy.valid());

    // A link with a socket's name, to another service.
    const std::string socketName = *socket::socketFileNameFor(kInstance);
    ASSERT_EQ(::symlink((outside + "/" + decoyName).c_str(), (path + "/" + socketName).c_str()), 0);
    UniqueFd client;
    EXPECT_EQ(registry->connect(kInstance, &client), EPERM);
    ServiceListener overLink;
    // The link is neither followed nor replaced: it must still be a link afterwards, and the decoy
    // must not have seen even a brief connection.
    EXPECT_EQ(registry->listen(kInstance, &overLink), EPERM);
    EXPECT_TRUE(S_ISLNK(modeOf(path + "/" + socketName)));
    EXPECT_EQ(drainConnections(decoy), 0);

    // A lock-file link to where the runtime would make a file.
    const std::string lockTarget = outside + "/made-through-the-link";
    const std::string lockName = *socket::socketFileNameFor("locked") + "#lock";
    // The target does not exist. Opening the lock with O_CREAT through this link would make it,
    // which the listing of the outside directory at the end would show.
    ASSERT_EQ(::symlink(lockTarget.c_str(), (path + "/" + lockName).c_str()), 0);
    ServiceListener throughLockLink;
    EXPECT_EQ(registry->listen("locked", &throughLockLink), EPERM);

    // A plain file with a socket's name.
    const std::string fileName = *socket::socketFileNameFor("file");
    ASSERT_EQ(::close(::open((path + "/" + fileName).c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ServiceListener overFile;
    // Unlike a stale socket, an entry of another type is not cleared away for the new service, and
    // its content is not the runtime's to delete.
    EXPECT_EQ(registry->listen("file", &overFile), EPERM);
    EXPECT_EQ(registry->connect("file", &client), EPERM);
    EXPECT_TRUE(std::filesystem::is_regular_file(path + "/" + fileName));

    EXPECT_EQ(entriesOf(outside), std::set<std::string>{decoyName});
}

TEST(RegistryDirectory, EntriesOfAnotherUserAreNeitherUsedNorReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    TempDir temp;
    auto registry = RegistryDirectory::open(temp.path() + "/reg");
    ASSERT_NE(registry, nullptr);
    const std::string socketPath = temp.path() + "/reg/" + *socket::socketFileNameFor(kInstance);
    UniqueFd foreign = rawListener(socketPath);
    ASSERT_TRUE(foreign.valid());
    // Root may connect to this socket whatever its mode, so the permissions do not cause the
    // refusal; the owner has to be checked.
    ASSERT_EQ(::chown(socketPath.c_str(), kStrangerUid, kStrangerUid), 0);
    UniqueFd client;
    EXPECT_EQ(registry->connect(kInstance, &client), EPERM);
    ServiceListener overSocket;
    EXPECT_EQ(registry->listen(kInstance, &overSocket), EPERM);
    EXPECT_EQ(drainConnections(foreign), 0);
    foreign.reset();  // stale now, but still not ours to replace
    // A closed socket of this user would be replaced here. The owner check has to win over the
    // staleness check.
    EXPECT_EQ(registry->listen(kInstance, &overSocket), EPERM);
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));

    const std::string lockPath =
            temp.path() + "/reg/" + *socket::socketFileNameFor("locked") + "#lock";
    // This name has no socket at all, so the owner of the lock file alone decides.
    ASSERT_EQ(::close(::open(lockPath.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::chown(lockPath.c_str(), kStrangerUid, kStrangerUid), 0);
    ServiceListener withForeignLock;
    EXPECT_EQ(registry->listen("locked", &withForeignLock), EPERM);
}

// Another user swaps the registry path between the user's directory and a
// link to their own, as fast as they can, while the runtime opens, looks up
// and publishes. The directory that was checked is always the one used.
TEST(RegistryDirectory, ALinkFlippedUnderTheRuntimeNeverSendsItElsewhere) {
    TempDir temp;
    const std::string path = temp.path() + "/reg";
    const std::string attacker = temp.path() + "/attacker";
    const std::string flip = temp.path() + "/flip";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(attacker.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(attacker.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(attacker.c_str(), flip.c_str()), 0);
    const std::string socketName = *socket::socketFileNameFor(kInstance);
    // Both sockets are bound before the swapping starts, while the paths still mean what they say.
    // They share one file name, so a connect sent to the wrong directory would reach the decoy
    // instead of failing unnoticed.
    UniqueFd own = rawListener(path + "/" + socketName);
    UniqueFd decoy = rawListener(attacker + "/" + socketName);
    ASSERT_TRUE(own.valid() && decoy.valid());

    std::atomic<bool> stop{false};
    std::atomic<long> flips{0};
    std::thread flipper([&] {
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps the two names in one atomic step. The path therefore names
            // either the directory or the link at each moment and is never missing, which leaves
            // open() no gap in which to make a new directory.
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, flip.c_str(), RENAME_EXCHANGE) == 0) {
                flips.fetch_add(1);
            }
        }
    });
    // Without this wait the rounds could be over before the first swap, and the test would prove
    // nothing.
    while (flips.load() == 0)
        std::this_thread::yield();
    int decoyConnections = 0;
    for (int round = 0; round < 300; ++round) {
        // A round that meets the link gets no registry, which is a correct outcome. Results inside
        // are ignored too, since only what reaches the other directory counts.
        if (auto registry = RegistryDirectory::open(path)) {
            UniqueFd client;
            (void)registry->connect(kInstance, &client);
            // Each round publishes under a new name, so a socket or lock left in the wrong
            // directory would stand out in the final listing.
            ServiceListener listener;
            (void)registry->listen("published/" + std::to_string(round), &listener);
        }
        // Kept empty, so that no connect waits for room in a backlog.
        drainConnections(own);
        // Counted in every round, because draining is also what empties the decoy's backlog of 4.
        decoyConnections += drainConnections(decoy);
    }
    stop.store(true);
    // The thread uses the local strings and atomics by reference, so it must have ended before
    // they go out of scope.
    flipper.join();

    EXPECT_EQ(decoyConnections, 0);
    // Only the decoy's own socket may be there, and the mode must still be 0755: nothing was
    // published, locked or tightened through the link.
    EXPECT_EQ(entriesOf(attacker), std::set<std::string>{socketName});
    EXPECT_EQ(modeOf(attacker) & 07777, 0755u);
}

}  // namespace
}  // namespace binder_host::socket
