#include "transport/kernel/DriverStatus.h"

#include <linux/android/binder.h>

#include <cerrno>

namespace binder_host::kernel {

binder_status_t statusForErrorReturn(uint32_t code) {
    switch (code) {
        case BR_DEAD_REPLY:
            return STATUS_DEAD_OBJECT;
        case BR_FAILED_REPLY:
        // A frozen target takes no calls until it thaws; to the caller
        // that is a transaction that failed, not a dead object.
        case BR_FROZEN_REPLY:
        case BR_ERROR:
            return STATUS_FAILED_TRANSACTION;
        default:
            return STATUS_OK;
    }
}

bool isErrorReturn(uint32_t code) {
    return statusForErrorReturn(code) != STATUS_OK;
}

binder_status_t statusForIoctlError(int error) {
    switch (error) {
        case ENOMEM:
            return STATUS_NO_MEMORY;
        case EPERM:
        case EACCES:
            return STATUS_PERMISSION_DENIED;
        // The driver answers a second context manager with EBUSY.
        case EBUSY:
            return STATUS_ALREADY_EXISTS;
        default:
            return STATUS_FAILED_TRANSACTION;
    }
}

}  // namespace binder_host::kernel
