/*
 * Status codes and status objects of the binder NDK.
 *
 * A binder_status_t is a transport-level result: 0 is success, negative
 * values are errors of the binder runtime. An AStatus is what an interface
 * operation returns: either ok, a transport failure (it carries a
 * binder_status_t), or an exception raised by the remote side (optionally a
 * service-specific error with its own code), each with an optional message.
 */
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t binder_status_t;
typedef int32_t binder_exception_t;

enum {
    STATUS_OK = 0,

    STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
    STATUS_NO_MEMORY = -ENOMEM,
    STATUS_INVALID_OPERATION = -ENOSYS,
    STATUS_BAD_VALUE = -EINVAL,
    STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
    STATUS_NAME_NOT_FOUND = -ENOENT,
    STATUS_PERMISSION_DENIED = -EPERM,
    STATUS_NO_INIT = -ENODEV,
    STATUS_ALREADY_EXISTS = -EEXIST,
    STATUS_DEAD_OBJECT = -EPIPE,
    STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
    STATUS_BAD_INDEX = -EOVERFLOW,
    STATUS_NOT_ENOUGH_DATA = -ENODATA,
    STATUS_WOULD_BLOCK = -EWOULDBLOCK,
    STATUS_TIMED_OUT = -ETIMEDOUT,
    STATUS_UNKNOWN_TRANSACTION = -EBADMSG,
    STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
    STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};

enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    /* Internal: never travels in a status header. */
    EX_TRANSACTION_FAILED = -129,
};

struct AStatus;
typedef struct AStatus AStatus;

/* A new ok status. The caller owns it (AStatus_delete). Returns null only
 * when memory is exhausted. The same holds for every AStatus_from* below. */
AStatus* AStatus_newOk(void);

/* A status carrying `exception`. EX_NONE gives an ok status;
 * EX_TRANSACTION_FAILED gives a transport failure of STATUS_FAILED_TRANSACTION. */
AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
/* As above, with a copy of `message` (null: no message). */
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message);

/* An EX_SERVICE_SPECIFIC status carrying the service's own error code. */
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message);

/* A status made from a transport result: STATUS_OK gives an ok status, any
 * other code a transport failure (EX_TRANSACTION_FAILED) carrying it. Codes
 * outside the STATUS_* list above are carried as STATUS_UNKNOWN_ERROR. */
AStatus* AStatus_fromStatus(binder_status_t status);

bool AStatus_isOk(const AStatus* status);

/* The exception code; EX_TRANSACTION_FAILED for a transport failure. */
binder_exception_t AStatus_getExceptionCode(const AStatus* status);

/* The service-specific code of an EX_SERVICE_SPECIFIC status, else 0. */
int32_t AStatus_getServiceSpecificError(const AStatus* status);

/* The transport code of a transport failure, else STATUS_OK (an exception
 * is not a transport failure). */
binder_status_t AStatus_getStatus(const AStatus* status);

/* The message, "" when there is none. Valid while `status` lives. */
const char* AStatus_getMessage(const AStatus* status);

/* A one-line human-readable description. The caller owns the text and frees
 * it with AStatus_deleteDescription. */
const char* AStatus_getDescription(const AStatus* status);
void AStatus_deleteDescription(const char* description);

/* Accepts null. */
void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}  // extern "C"
#endif
