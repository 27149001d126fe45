/*
 * Builds, reads and describes the AStatus objects behind the C functions. Success is one shared
 * object, which deletion recognises and leaves alone; each failure is a heap object made by
 * makeStatus and owned by the caller. The two name tables serve descriptions, and the status table
 * also decides which transport codes are kept as they are. Getters give out a code only when the
 * exception is of the kind it belongs to.
 */
#include "status/Status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace binder_host {
namespace {

struct CodeName {
    int32_t code;
    const char* name;
};

// Also the list of known codes: normalizeStatusCode turns a status missing here into
// STATUS_UNKNOWN_ERROR, so adding or removing a line changes what callers get back, not just the
// text.
constexpr CodeName kStatusNames[] = {
        {STATUS_OK, "STATUS_OK"},
        {STATUS_UNKNOWN_ERROR, "STATUS_UNKNOWN_ERROR"},
        {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
        {STATUS_INVALID_OPERATION, "STATUS_INVALID_OPERATION"},
        {STATUS_BAD_VALUE, "STATUS_BAD_VALUE"},
        {STATUS_BAD_TYPE, "STATUS_BAD_TYPE"},
        {STATUS_NAME_NOT_FOUND, "STATUS_NAME_NOT_FOUND"},
        {STATUS_PERMISSION_DENIED, "STATUS_PERMISSION_DENIED"},
        {STATUS_NO_INIT, "STATUS_NO_INIT"},
        {STATUS_ALREADY_EXISTS, "STATUS_ALREADY_EXISTS"},
        {STATUS_DEAD_OBJECT, "STATUS_DEAD_OBJECT"},
        {STATUS_FAILED_TRANSACTION, "STATUS_FAILED_TRANSACTION"},
        {STATUS_BAD_INDEX, "STATUS_BAD_INDEX"},
        {STATUS_NOT_ENOUGH_DATA, "STATUS_NOT_ENOUGH_DATA"},
        {STATUS_WOULD_BLOCK, "STATUS_WOULD_BLOCK"},
        {STATUS_TIMED_OUT, "STATUS_TIMED_OUT"},
        {STATUS_UNKNOWN_TRANSACTION, "STATUS_UNKNOWN_TRANSACTION"},
        {STATUS_FDS_NOT_ALLOWED, "STATUS_FDS_NOT_ALLOWED"},
        {STATUS_UNEXPECTED_NULL, "STATUS_UNEXPECTED_NULL"},
};

constexpr CodeName kExceptionNames[] = {
        {EX_NONE, "EX_NONE"},
        {EX_SECURITY, "EX_SECURITY"},
        {EX_BAD_PARCELABLE, "EX_BAD_PARCELABLE"},
        {EX_ILLEGAL_ARGUMENT, "EX_ILLEGAL_ARGUMENT"},
        {EX_NULL_POINTER, "EX_NULL_POINTER"},
        {EX_ILLEGAL_STATE, "EX_ILLEGAL_STATE"},
        {EX_NETWORK_MAIN_THREAD, "EX_NETWORK_MAIN_THREAD"},
        {EX_UNSUPPORTED_OPERATION, "EX_UNSUPPORTED_OPERATION"},
        {EX_SERVICE_SPECIFIC, "EX_SERVICE_SPECIFIC"},
        {EX_PARCELABLE, "EX_PARCELABLE"},
        {EX_TRANSACTION_FAILED, "EX_TRANSACTION_FAILED"},
};

// The array is taken by reference so that its length comes from its type. Null means the code is
// not in the table.
template <size_t N>
const char* findName(const CodeName (&names)[N], int32_t code) {
    for (const CodeName& entry : names) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

}  // namespace

namespace status_detail {

// Plain bytes rather than an AStatus, so that defining it runs no constructor at load and no
// destructor at exit.
alignas(AStatus) unsigned char gOkStorage[sizeof(AStatus)];

}  // namespace status_detail

const char* statusCodeName(binder_status_t status) noexcept {
    return findName(kStatusNames, status);
}

const char* exceptionCodeName(binder_exception_t exception) noexcept {
    return findName(kExceptionNames, exception);
}

// STATUS_OK is in the table and passes unchanged; makeStatus deals with it separately.
binder_status_t normalizeStatusCode(binder_status_t status) noexcept {
    return statusCodeName(status) != nullptr ? status : STATUS_UNKNOWN_ERROR;
}

// The one place where failures are made. Null means memory ran out, for the object or for its
// message. The message is taken by length and need not end in a zero byte; null or length 0 leaves
// it empty.
AStatus* makeStatus(binder_exception_t exception, binder_status_t status, int32_t serviceSpecific,
                    const char* message, size_t messageLength) noexcept {
    // Success carries no message: one given with EX_NONE is dropped, and nothing is allocated.
    if (exception == EX_NONE) return okStatus();
    AStatus* result = new (std::nothrow) AStatus;
    if (result == nullptr) return nullptr;
    result->exception = exception;
    if (exception == EX_TRANSACTION_FAILED) {
        status = normalizeStatusCode(status);
        // A transport failure must not report STATUS_OK, or AStatus_getStatus would look like
        // success while AStatus_isOk says false.
        result->status = status == STATUS_OK ? STATUS_FAILED_TRANSACTION : status;
    }
    if (exception == EX_SERVICE_SPECIFIC) result->serviceSpecific = serviceSpecific;
    if (message != nullptr && messageLength > 0) {
        try {
            result->message.assign(message, messageLength);
        } catch (const std::bad_alloc&) {
            // A status without the message asked for is not handed out, so the object is freed
            // before reporting the failure.
            delete result;
            return nullptr;
        }
    }
    return result;
}

}  // namespace binder_host

using binder_host::makeStatus;

// The library is built with hidden visibility; the C API is what it exports
// (the version script names each symbol).
#pragma GCC visibility push(default)
extern "C" {

AStatus* AStatus_newOk(void) {
    return binder_host::okStatus();
}

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    // The status matters only when the exception is EX_TRANSACTION_FAILED, which then reads back
    // as STATUS_FAILED_TRANSACTION; for others makeStatus ignores it.
    return makeStatus(exception, STATUS_FAILED_TRANSACTION, 0, nullptr, 0);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    return makeStatus(exception, STATUS_FAILED_TRANSACTION, 0, message,
                      message != nullptr ? std::strlen(message) : 0);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    // Error 0 is still a failure here: the exception is EX_SERVICE_SPECIFIC, so AStatus_isOk is
    // false even though the error reads back as 0.
    return makeStatus(EX_SERVICE_SPECIFIC, STATUS_OK, serviceSpecific, nullptr, 0);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return makeStatus(EX_SERVICE_SPECIFIC, STATUS_OK, serviceSpecific, message,
                      message != nullptr ? std::strlen(message) : 0);
}

AStatus* AStatus_fromStatus(binder_status_t status) {
    // Must come before makeStatus, which would turn STATUS_OK under EX_TRANSACTION_FAILED into a
    // failure.
    if (status == STATUS_OK) return binder_host::okStatus();
    return makeStatus(EX_TRANSACTION_FAILED, status, 0, nullptr, 0);
}

bool AStatus_isOk(const AStatus* status) {
    return status->exception == EX_NONE;
}

binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status->exception;
}

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    // 0 can therefore mean another kind of status or a service error of 0; the exception code
    // tells them apart.
    return status->exception == EX_SERVICE_SPECIFIC ? status->serviceSpecific : 0;
}

binder_status_t AStatus_getStatus(const AStatus* status) {
    // STATUS_OK here does not mean success: a status with EX_ILLEGAL_STATE, for one, gives it too.
    // AStatus_isOk is the test for success.
    return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

const char* AStatus_getMessage(const AStatus* status) {
    // Points into the status, so it is valid only until the status is deleted; without a message
    // it is an empty string, not null.
    return status->message.c_str();
}

// The caller owns the result and gives it back through AStatus_deleteDescription; null when memory
// runs out.
const char* AStatus_getDescription(const AStatus* status) {
    // Sized by a first formatting pass so that no message can be cut off.
    char head[96];
    const char* message = status->message.c_str();
    if (status->exception == EX_NONE) {
        std::snprintf(head, sizeof head, "Status(ok)");
    } else if (status->exception == EX_TRANSACTION_FAILED) {
        const char* name = binder_host::statusCodeName(status->status);
        std::snprintf(head, sizeof head, "Status(transport failure %s (%d))",
                      name != nullptr ? name : "?", static_cast<int>(status->status));
    } else if (status->exception == EX_SERVICE_SPECIFIC) {
        std::snprintf(head, sizeof head, "Status(EX_SERVICE_SPECIFIC (-8), error %d)",
                      static_cast<int>(status->serviceSpecific));
    } else {
        const char* name = binder_host::exceptionCodeName(status->exception);
        std::snprintf(head, sizeof head, "Status(%s (%d))",
                      name != nullptr ? name : "unknown exception",
                      static_cast<int>(status->exception));
    }
    const bool withMessage = !status->message.empty();
    const size_t headLength = std::strlen(head);
    // The 4 are the three bytes of ": '" and the closing quote, and the last 1 is the ending zero.
    // "Status(EX_ILLEGAL_STATE (-5))" has 29 bytes, so with the message "bad" the total is 29 + 4
    // + 3 + 1 = 37.
    const size_t total = headLength + (withMessage ? 4 + status->message.size() : 0) + 1;
    char* text = static_cast<char*>(std::malloc(total));
    if (text == nullptr) return nullptr;
    std::memcpy(text, head, headLength);
    size_t at = headLength;
    if (withMessage) {
        std::memcpy(text + at, ": '", 3);
        at += 3;
        std::memcpy(text + at, message, status->message.size());
        at += status->message.size();
        text[at++] = '\'';
    }
    text[at] = '\0';
    return text;
}

void AStatus_deleteDescription(const char* description) {
    // Must stay the counterpart of the malloc in AStatus_getDescription; delete would not match
    // it.
    std::free(const_cast<char*>(description));
}

void AStatus_delete(AStatus* status) {
    // The shared success object lives in static storage and did not come from new, so deleting it
    // would corrupt the heap. Callers may thus delete any status they were given without asking
    // which kind it is.
    if (binder_host::isSharedOk(status)) return;
    delete status;
}

}  // extern "C"
#pragma GCC visibility pop
