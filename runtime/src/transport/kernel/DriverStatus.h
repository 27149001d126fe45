// The NDK status codes for what the binder driver reports: the error
// returns that end a transaction and the errno of a failed ioctl.
#pragma once

#include <android/binder_status.h>

#include <cstdint>

namespace binder_host::kernel {

// For a return code that ends a transaction without a reply: BR_DEAD_REPLY
// (the target is gone) is STATUS_DEAD_OBJECT; BR_FAILED_REPLY (the target's
// buffer is full, the transaction too large, a bad handle...) and
// BR_FROZEN_REPLY are STATUS_FAILED_TRANSACTION. Any other code is not an
// error: STATUS_OK.
binder_status_t statusForErrorReturn(uint32_t code);

// True for the codes statusForErrorReturn() maps to an error.
bool isErrorReturn(uint32_t code);

// For an ioctl on the device that failed with `error` (errno).
binder_status_t statusForIoctlError(int error);

}  // namespace binder_host::kernel
