// The object behind the C type AStatus.
#pragma once

#include <android/binder_status.h>

#include <new>
#include <string>

// Immutable after construction, so one ok instance can be shared by every
// caller that asks for an ok status: the ok path allocates nothing.
struct AStatus {
    binder_exception_t exception = EX_NONE;
    // EX_TRANSACTION_FAILED only: the transport code, never STATUS_OK.
    binder_status_t status = STATUS_OK;
    // EX_SERVICE_SPECIFIC only.
    int32_t serviceSpecific = 0;
    std::string message;
};

namespace binder_host {

namespace status_detail {

// Where the shared ok status lives. Its address is fixed at link time, so
// telling the shared status from any other needs neither a call nor the
// object to be made yet.
alignas(AStatus) extern unsigned char gOkStorage[sizeof(AStatus)];

}  // namespace status_detail

// Whether `status` is the shared ok status (a null status is not).
inline bool isSharedOk(const AStatus* status) noexcept {
    return status == reinterpret_cast<const AStatus*>(status_detail::gOkStorage);
}

// The shared ok status. AStatus_delete ignores it. Made on first use and
// never destroyed, so initializers and exit handlers of any library can use
// ok statuses.
inline AStatus* okStatus() noexcept {
    static AStatus* const ok = new (status_detail::gOkStorage) AStatus;
    return ok;
}

// Codes outside the STATUS_* list become STATUS_UNKNOWN_ERROR.
binder_status_t normalizeStatusCode(binder_status_t status) noexcept;

// A new status with the given parts, or null when memory is exhausted.
// EX_NONE gives okStatus(); EX_TRANSACTION_FAILED carries `status`
// (normalized; STATUS_OK becomes STATUS_FAILED_TRANSACTION).
AStatus* makeStatus(binder_exception_t exception, binder_status_t status, int32_t serviceSpecific,
                    const char* message, size_t messageLength) noexcept;

// The STATUS_* / EX_* name of a code, or null when it has none.
const char* statusCodeName(binder_status_t status) noexcept;
const char* exceptionCodeName(binder_exception_t exception) noexcept;

}  // namespace binder_host
