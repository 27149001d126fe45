// The host-only calls that read the registry for tools: what they tell, and
// that looking changes nothing.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RawSocket.h"
#include "TestService.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ForkedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

using namespace std::chrono_literals;

// Collected into a set because directory order is unspecified. Comparing two sets shows entries
// added, removed or renamed, but not a change of content.
std::set<std::string> entriesOf(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A failed open() hands -1 to close(), which fails too, so one assertion covers both calls.
void touch(const std::string& path) {
    ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0) << path;
}

// A socket file at `path` that nobody listens on any more.
void leaveStaleSocket(const std::string& path) {
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    // bind() makes the file, and closing the socket does not unlink it. What stays is an entry of
    // the right type that refuses connections.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
}

// Holds `fileName`'s lock and listens on its socket, but never accepts: a
// stopped or wedged service.
class SilentHolder {
  public:
    // A constructor cannot use ASSERT, so a failure only leaves ready_ false and the test must
    // check ready(). The paths and the address are built before the fork, which leaves the child
    // nothing but system calls to make.
    SilentHolder(const std::string& directory, const std::string& fileName) {
        const std::string socketPath = directory + "/" + fileName;
        const std::string lockPath = socketPath + "#lock";
        const sockaddr_un address = unixAddress(socketPath);
        int ready[2];
        if (::pipe(ready) != 0) return;
        child_ = std::make_unique<ForkedChild>([&] {
            const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The byte is written last, so the parent hears of the child only when the lock is
            // held and the socket listens. The kernel completes connections into the backlog of 16
            // without an accept(), so a client does get connected and then waits for an answer
            // that never comes.
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || listening < 0 ||
                ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                        0 ||
                ::listen(listening, 16) != 0 || ::write(ready[1], "r", 1) != 1) {
                return 1;
            }
            for (;;)
                ::pause();
        });
        ::close(ready[1]);
        // The parent has closed its own write end by now, so a child that exits early shows as end
        // of stream instead of using up the 20 s.
        char byte = 0;
        ready_ = child_->started() && readWithin(ready[0], &byte, 1, 20000) == 1;
        ::close(ready[0]);
    }

    bool ready() const { return ready_; }

  private:
    std::unique_ptr<ForkedChild> child_;
    bool ready_ = false;
};

class RegistryApi : public ::testing::Test {
  protected:
    // Mode 0700 gives the tests a registry that passes the privacy check; they loosen it
    // themselves where they want a refusal.
    void SetUp() override { ASSERT_EQ(::mkdir(registryPath_.c_str(), 0700), 0); }

    TempDir temp_;
    // The order of these members matters: the path needs temp_, and env_ needs the path.
    // Destruction runs backwards, so env_ is gone before temp_ is.
    const std::string registryPath_ = temp_.path() + "/registry";
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registryPath_.c_str()};
};

TEST_F(RegistryApi, CheckRegistryGivesThePathOrWhyNot) {
    const std::string open = temp_.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir() is subject to the umask, which could remove the group bits; chmod() sets exactly the
    // mode that the message must quote.
    ASSERT_EQ(::chmod(open.c_str(), 0770), 0);
    const std::string link = temp_.path() + "/link";
    ASSERT_EQ(::symlink(registryPath_.c_str(), link.c_str()), 0);
    const std::string missing = temp_.path() + "/missing";
    struct Case {
        std::string path;
        binder_status_t status;
        std::string message;  // the start of it
    } cases[] = {
            {registryPath_, STATUS_OK, registryPath_},
            {missing, STATUS_OK, missing},  // it can be made
            {missing + "/deeper", STATUS_PERMISSION_DENIED,
             "registry directory " + missing + "/deeper is missing and so is its parent"},
            {open, STATUS_PERMISSION_DENIED,
             "registry directory " + open + " (owner uid " + std::to_string(::geteuid()) +
                     ", mode 0770) can be reached by group or others"},
            {link, STATUS_PERMISSION_DENIED, "registry directory " + link + " is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv registry("BINDER_HOST_REGISTRY", c.path.c_str());
        char message[512];
        EXPECT_EQ(ABinderHost_checkRegistry(message, sizeof message), c.status);
        // rfind() with position 0 can only match at the start, so this is a prefix test; whatever
        // follows the expected text is left open.
        EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
        if (c.status != STATUS_OK) {
            EXPECT_NE(std::strstr(message, "set BINDER_HOST_REGISTRY"), nullptr) << message;
        }
    }
    // The missing directory was reported as usable because it can be made, yet asking must not
    // make it. Likewise the refused directory must keep its mode.
    EXPECT_FALSE(std::filesystem::exists(missing));
    struct stat info {};
    ASSERT_EQ(::stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0770u);

    // The buffer starts without a terminator, so one found later was written by the call. With 8
    // bytes, the first 7 characters of the path and the terminator fit, and truncation still
    // counts as success.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(ABinderHost_checkRegistry(small, sizeof small), STATUS_OK);
    EXPECT_EQ(std::string(small), registryPath_.substr(0, sizeof small - 1));
    // No buffer with size 0 asks for the status alone; no buffer with a size above 0 is a
    // contradiction and is rejected.
    EXPECT_EQ(ABinderHost_checkRegistry(nullptr, 0), STATUS_OK);
    EXPECT_EQ(ABinderHost_checkRegistry(nullptr, 1), STATUS_BAD_VALUE);
}

using Listed = std::vector<std::pair<std::string, bool>>;

// The context is the caller's Listed. Appending in call order lets the comparison check the
// sorting as well as the contents.
void collect(const char* instance, bool live, void* context) {
    static_cast<Listed*>(context)->emplace_back(instance, live);
}

TEST_F(RegistryApi, ListsTheSocketsOfThisUserSortedWithWhetherTheyAreHeld) {
    TestBinaryChild child("service", {"zeta/child", "1", "local"});
    OwnedBinder own(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(own.get(), "alpha/own"), EX_NONE);
    // Fetching the child's service first makes sure that it is published before the listing
    // expects it.
    OwnedBinder found(AServiceManager_getService("zeta/child"));
    ASSERT_TRUE(found);
    leaveStaleSocket(registryPath_ + "/stale");
    // This lock without a socket, the plain file, the link and the socket with a cut name below
    // must all be absent from the listing.
    touch(registryPath_ + "/lock-only#lock");
    touch(registryPath_ + "/plain-file");
    ASSERT_EQ(::symlink((registryPath_ + "/stale").c_str(), (registryPath_ + "/link").c_str()), 0);
    leaveStaleSocket(registryPath_ + "/cut~0123456789ABCDEF0123456789ABCDEF");
    // A lock that is a link is nobody's, even to a lock that is held.
    leaveStaleSocket(registryPath_ + "/linked-lock");
    // The file name of "alpha/own" has its slash written as %2F. Its lock is held by this process,
    // so following this link would make "linked-lock" look live.
    ASSERT_EQ(::symlink((registryPath_ + "/alpha%2Fown#lock").c_str(),
                        (registryPath_ + "/linked-lock#lock").c_str()),
              0);
    const std::set<std::string> before = entriesOf(registryPath_);

    Listed listed;
    ASSERT_EQ(ABinderHost_forEachRegisteredInstance(&listed, &collect), STATUS_OK);
    // Names come back as they were registered, with the slash restored. The stale sockets are
    // listed too, only marked as not held.
    EXPECT_EQ(listed, (Listed{{"alpha/own", true},
                              {"linked-lock", false},
                              {"stale", false},
                              {"zeta/child", true}}));
    EXPECT_EQ(entriesOf(registryPath_), before);

    EXPECT_EQ(ABinderHost_forEachRegisteredInstance(&listed, nullptr), STATUS_UNEXPECTED_NULL);
    {
        // A registry that does not exist yet is an empty one, not an error.
        ScopedEnv missing("BINDER_HOST_REGISTRY", (temp_.path() + "/missing").c_str());
        listed.clear();
        EXPECT_EQ(ABinderHost_forEachRegisteredInstance(&listed, &collect), STATUS_OK);
        EXPECT_TRUE(listed.empty());
    }
    // A registry that others can reach is refused even for reading. The mode is put back
    // afterwards.
    ASSERT_EQ(::chmod(registryPath_.c_str(), 0755), 0);
    EXPECT_EQ(ABinderHost_forEachRegisteredInstance(&listed, &collect), STATUS_PERMISSION_DENIED);
    ASSERT_EQ(::chmod(registryPath_.c_str(), 0700), 0);
}

TEST_F(RegistryApi, LookUpTellsAbsentFromNotRespondingWithinItsTimeout) {
    // Starting from a non-null dummy shows that a failed lookup itself sets the result to null.
    AIBinder* service = reinterpret_cast<AIBinder*>(1);
    EXPECT_EQ(ABinderHost_lookUpService("absent", 0, &service), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(service, nullptr);
    leaveStaleSocket(registryPath_ + "/stale");
    // A leftover socket file counts as absent, the same answer as for no entry at all.
    EXPECT_EQ(ABinderHost_lookUpService("stale", 0, &service), STATUS_NAME_NOT_FOUND);

    OwnedBinder own(newTestBinder());
    ASSERT_EQ(AServiceManager_addService(own.get(), "own"), EX_NONE);
    ASSERT_EQ(ABinderHost_lookUpService("own", 0, &service), STATUS_OK);
    // A service of this very process is found as the same object that was registered.
    EXPECT_EQ(OwnedBinder(service).get(), own.get());

    SilentHolder silent(registryPath_, "silent");
    ASSERT_TRUE(silent.ready());
    const auto started = std::chrono::steady_clock::now();
    // The timeout is in milliseconds. The silent service accepts the connection at kernel level,
    // so only the deadline can end the wait, and the status must differ from that of an absent
    // name.
    EXPECT_EQ(ABinderHost_lookUpService("silent", 300, &service), STATUS_TIMED_OUT);
    // Well inside the 5 s the handshake has without a deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(service, nullptr);

    EXPECT_EQ(ABinderHost_lookUpService(nullptr, 0, &service), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(ABinderHost_lookUpService("own", 0, nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(ABinderHost_lookUpService("own", -1, &service), STATUS_BAD_VALUE);
}

}  // namespace
}  // namespace binder_host::testing
