// What a user sees when the node is missing or not a binder device; the
// driver itself is exercised in the guest (kernel_driver_guest_test).
#include "transport/kernel/BinderDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace binder_host::kernel {
namespace {

TEST(BinderDevice, RefusesANodeThatIsNoBinderDeviceAndNamesIt) {
    char regularFile[] = "/tmp/binder-device-test-XXXXXX";
    const int fd = ::mkstemp(regularFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Case {
        std::string path;
        binder_status_t expected;
        const char* says;
    };
    const Case cases[] = {
            {"/nonexistent/binder", STATUS_NO_INIT, "is the binder driver loaded"},
            {regularFile, STATUS_NO_INIT, "not a character device"},
            {"/dev/null", STATUS_NO_INIT, "not a binder device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<BinderDevice> device;
        std::string error;
        EXPECT_EQ(BinderDevice::open(c.path.c_str(), 0, &device, &error), c.expected);
        EXPECT_EQ(device, nullptr);
        EXPECT_NE(error.find("binder device " + c.path + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    ::unlink(regularFile);
}

}  // namespace
}  // namespace binder_host::kernel
