/*
 * Checks the tables that turn driver return codes and ioctl errno values into binder statuses. The
 * return codes are also put through isErrorReturn, which must agree with the status.
 */
#include "transport/kernel/DriverStatus.h"

#include <gtest/gtest.h>
#include <linux/android/binder.h>

#include <cerrno>

namespace binder_host::kernel {
namespace {

TEST(DriverStatus, MapsTheDriversErrorReturns) {
    struct Case {
        uint32_t code;
        binder_status_t expected;
    };
    const Case cases[] = {
            {BR_DEAD_REPLY, STATUS_DEAD_OBJECT},
            {BR_FAILED_REPLY, STATUS_FAILED_TRANSACTION},
            {BR_FROZEN_REPLY, STATUS_FAILED_TRANSACTION},
            {BR_ERROR, STATUS_FAILED_TRANSACTION},
            {BR_REPLY, STATUS_OK},
            {BR_TRANSACTION_COMPLETE, STATUS_OK},
            {BR_NOOP, STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(statusForErrorReturn(c.code), c.expected);
        // Ties the two functions together: a code counts as an error exactly when its status is
        // not STATUS_OK, so BR_NOOP must be false and BR_DEAD_REPLY true.
        EXPECT_EQ(isErrorReturn(c.code), c.expected != STATUS_OK);
    }
}

TEST(DriverStatus, MapsIoctlErrors) {
    EXPECT_EQ(statusForIoctlError(ENOMEM), STATUS_NO_MEMORY);
    EXPECT_EQ(statusForIoctlError(EPERM), STATUS_PERMISSION_DENIED);
    EXPECT_EQ(statusForIoctlError(EBUSY), STATUS_ALREADY_EXISTS);
    // EINVAL stands here for an errno without a more specific status.
    EXPECT_EQ(statusForIoctlError(EINVAL), STATUS_FAILED_TRANSACTION);
}

}  // namespace
}  // namespace binder_host::kernel
