/*
 * Checks how the files of a registry directory become service instance names. The decoding cases
 * work on plain strings, and the choice of directory is tested by changing environment variables
 * for the length of a block. Listing runs on a real temporary directory holding bound sockets and
 * plain files. The fixture records what it creates there, because the directory can be removed
 * only once it is empty.
 */
#include "RegistryListing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orbatune::tools {
namespace {

// Decoding is strict: a name is accepted only in the one spelling that encoding its instance would
// give, so two file names cannot stand for the same instance.
TEST(RegistryListingTest, DecodesOnlyTheRuntimesOwnSpelling) {
    struct Case {
        const char* fileName;
        std::optional<std::string> instance;
    };
    // A dot is escaped just at the start of a name, so ".." is spelled "%2E." and "%2E%2E" is
    // refused. A bare '~' or '#' also makes a name undecodable, while "%7E" gives '~'.
    const Case cases[] = {
            {"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface%2Fdefault",
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default"},
            {"plain_name-1", "plain_name-1"},
            {"%2E%2E", std::nullopt},  // the second '.' stands as it is
            {"%2Ehidden", ".hidden"},
            {"a.b", "a.b"},
            {"%20%7E%FF", std::string(" ~\xff")},
            // Not what the runtime writes for any name.
            {"", std::nullopt},
            {".", std::nullopt},
            {"..", std::nullopt},
            {".hidden", std::nullopt},
            {"a%2fb", std::nullopt},  // lower-case escape
            {"%41", std::nullopt},    // escape of a byte that stands as it is
            {"%2E.", ".."},           // a later '.' stands as it is
            {"a%2", std::nullopt},    // escape cut short
            {"a%", std::nullopt},
            {"a%G0", std::nullopt},
            {"%00", std::nullopt},  // NUL is no instance byte
            {"a b", std::nullopt},  // a byte that must be escaped
            {"svc%2Fdefault#lock", std::nullopt},
            {"long%2Fname~0123456789abcdef0123456789abcdef", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("file name '") + c.fileName + "'");
        EXPECT_EQ(instanceForSocketFileName(c.fileName), c.instance);
    }
}

// Sets or, with a null value, unsets an environment variable for one scope and puts the earlier
// state back afterwards. An empty value is still a set variable, which the directory test depends
// on.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable changes, since the pointer from getenv may
        // not survive setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Borrowed, not copied: the name must outlive the object, as the string literals used here do.
    const char* name_;
    // Empty when the variable was not set at all, so that the destructor unsets it instead of
    // leaving an empty string.
    std::optional<std::string> old_;
};

TEST(RegistryListingTest, DirectoryFollowsTheEnvironmentInOrder) {
    {
        ScopedEnv registry("BINDER_HOST_REGISTRY", "/some/registry");
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1");
        EXPECT_EQ(registryDirectory(), "/some/registry");
    }
    {
        // An empty variable counts as unset, so the choice falls through to the next one; with
        // both empty or unset it ends at a per-user directory under /tmp.
        ScopedEnv registry("BINDER_HOST_REGISTRY", "");
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1");
        EXPECT_EQ(registryDirectory(), "/run/user/1/binder-host");
    }
    {
        ScopedEnv registry("BINDER_HOST_REGISTRY", nullptr);
        ScopedEnv runtime("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(registryDirectory(), "/tmp/binder-host-" + std::to_string(getuid()));
    }
}

class RegistryDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and it
        // is copied to dir_ only after the call.
        char pattern[] = "/tmp/orbatune-listing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& path : made_)
            unlink(path.c_str());
        rmdir(dir_.c_str());
    }

    // Leaves a socket file behind: bind creates it and close does not remove it. Nothing listens
    // on it, so the listing must find it by file type and name rather than by connecting.
    void makeSocket(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, because the copy below includes the terminating NUL.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
        made_.push_back(path);
    }

    void makeFile(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        made_.push_back(path);
    }

    std::string dir_;
    std::vector<std::string> made_;
};

TEST_F(RegistryDirectoryTest, ListsSocketsOfInstancesSortedAndNothingElse) {
    // Made in reverse order, so that the expected order shows sorting rather than order of
    // creation.
    makeSocket("zeta%2Fdefault");
    makeSocket("alpha%2Fdefault");
    makeFile("alpha%2Fdefault#lock");
    makeFile("not-a-socket");  // a plain file is no service, whatever its name
    // A real socket, but its name does not decode to an instance, so it is left out without an
    // error.
    makeSocket("shortened~0123456789abcdef0123456789abcdef");
    const RegistryListing listing = listRegistryDirectory(dir_);
    EXPECT_EQ(listing.error, "");
    EXPECT_EQ(listing.instances, (std::vector<std::string>{"alpha/default", "zeta/default"}));
}

TEST_F(RegistryDirectoryTest, AMissingDirectoryHoldsNoInstances) {
    // A registry that was never created is an ordinary empty one, not a failure.
    const RegistryListing listing = listRegistryDirectory(dir_ + "/missing");
    EXPECT_EQ(listing.error, "");
    EXPECT_TRUE(listing.instances.empty());
}

TEST_F(RegistryDirectoryTest, AnUnreadablePathIsAnError) {
    // A plain file cannot be opened as a directory by any user, so the error also comes when the
    // tests run as root, where permission bits would not produce it.
    makeFile("plain");
    const RegistryListing listing = listRegistryDirectory(dir_ + "/plain");
    EXPECT_NE(listing.error.find("cannot read " + dir_ + "/plain"), std::string::npos)
            << listing.error;
}

}  // namespace
}  // namespace orbatune::tools
