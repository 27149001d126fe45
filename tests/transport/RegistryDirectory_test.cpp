#include "process/RegistryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "ForkedChild.h"
#include "TempDir.h"
#include "transport/socket/InstanceName.h"

namespace binder_host::process {
namespace {

using testing::ForkedChild;
using testing::ScopedEnv;
using testing::TempDir;

constexpr char kInstance[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default";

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

// Binds a listening socket at `path` without the registry's lock.
UniqueFd rawListener(const std::string& path) {
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock.get(), 4) != 0) {
        return UniqueFd();
    }
    return sock;
}

TEST(RegistryDirectory, PathFollowsTheEnvironment) {
    const std::string uidDefault = "/tmp/binder-host-" + std::to_string(::geteuid());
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

TEST(RegistryDirectory, MakesAPrivateDirectoryAndTightensAnOpenOne) {
    TempDir temp;
    const std::string made = temp.path() + "/registry";
    ASSERT_NE(RegistryDirectory::open(made), nullptr);
    EXPECT_EQ(modeOf(made) & 0777, 0700u);

    const std::string open = temp.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_NE(RegistryDirectory::open(open), nullptr);
    EXPECT_EQ(modeOf(open) & 0777, 0700u);
}

TEST(RegistryDirectory, RefusesWhatItCannotTrust) {
    TempDir temp;
    EXPECT_EQ(RegistryDirectory::open(temp.path() + "/missing/parent"), nullptr);
    const std::string file = temp.path() + "/file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(RegistryDirectory::open(file), nullptr);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
    const std::string foreign = temp.path() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    EXPECT_EQ(RegistryDirectory::open(foreign), nullptr);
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
    ASSERT_EQ(registry->connect(kInstance, &client), 0);
    UniqueFd accepted(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted.valid());

    UniqueFd none;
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
    std::vector<ServiceListener> listeners(std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(registry->listen(names[i], &listeners[i]), 0);
        UniqueFd client;
        EXPECT_EQ(registry->connect(names[i], &client), 0);
    }
    EXPECT_EQ(entriesOf(temp.path()), std::set<std::string>{"reg"});
    EXPECT_EQ(entriesOf(inner).size(), 2 * std::size(names));
}

TEST(RegistryDirectory, WorksBelowADirectoryPathLongerThanSunPath) {
    TempDir temp;
    std::string deep = temp.path();
    while (deep.size() < 2 * sizeof(sockaddr_un::sun_path)) {
        deep += "/a-rather-long-directory-name";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    auto registry = RegistryDirectory::open(deep + "/registry");
    ASSERT_NE(registry, nullptr);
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
    EXPECT_EQ(registry->listen(kInstance, &second), EADDRINUSE);

    // A listener that knows nothing of the lock is live all the same.
    const std::string fileName = *socket::socketFileNameFor("raw");
    UniqueFd raw = rawListener(temp.path() + "/" + fileName);
    ASSERT_TRUE(raw.valid());
    ServiceListener overRaw;
    EXPECT_EQ(registry->listen("raw", &overRaw), EADDRINUSE);
    UniqueFd client;
    EXPECT_EQ(registry->connect("raw", &client), 0);

    // Nor is anything that is not a socket replaced.
    const std::string notSocket = temp.path() + "/" + *socket::socketFileNameFor("file");
    ASSERT_EQ(::close(::open(notSocket.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ServiceListener overFile;
    EXPECT_EQ(registry->listen("file", &overFile), EADDRINUSE);
    EXPECT_TRUE(std::filesystem::is_regular_file(notSocket));
}

TEST(RegistryDirectory, ReplacesTheSocketOfAServiceThatDied) {
    TempDir temp;
    auto registry = RegistryDirectory::open(temp.path());
    ASSERT_NE(registry, nullptr);
    // The service is killed: its lock goes with it, its socket file stays.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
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
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    service.kill(SIGKILL);
    service.wait();

    UniqueFd client;
    EXPECT_EQ(registry->connect(kInstance, &client), ECONNREFUSED);
    ServiceListener successor;
    ASSERT_EQ(registry->listen(kInstance, &successor), 0);
    EXPECT_EQ(registry->connect(kInstance, &client), 0);

    // The same holds for a socket whose owner simply closed it.
    const std::string fileName = *socket::socketFileNameFor("closed");
    rawListener(temp.path() + "/" + fileName).reset();
    ServiceListener afterClose;
    EXPECT_EQ(registry->listen("closed", &afterClose), 0);
}

}  // namespace
}  // namespace binder_host::process
