/*
 * Maps binder status and exception numbers to the names of their constants by searching two
 * constant tables. The name functions return an empty view for a number not in their table, and
 * the describe functions turn that into an "unknown" text. The views point at string literals, so
 * they stay valid for the whole run.
 */
#include "StatusNames.h"

#include <android/binder_status.h>

namespace orbatune::tools {
namespace {

struct NamedCode {
    int32_t code;
    std::string_view name;
};

// Takes value and name from the same token, so the two cannot drift apart; '#' uses the spelling
// as written, even if the constant were itself a macro.
#define ORBATUNE_NAMED(code) \
    { code, #code }

// A code without an entry here is described as unknown.
constexpr NamedCode kStatuses[] = {
        ORBATUNE_NAMED(STATUS_OK),
        ORBATUNE_NAMED(STATUS_UNKNOWN_ERROR),
        ORBATUNE_NAMED(STATUS_NO_MEMORY),
        ORBATUNE_NAMED(STATUS_INVALID_OPERATION),
        ORBATUNE_NAMED(STATUS_BAD_VALUE),
        ORBATUNE_NAMED(STATUS_BAD_TYPE),
        ORBATUNE_NAMED(STATUS_NAME_NOT_FOUND),
        ORBATUNE_NAMED(STATUS_PERMISSION_DENIED),
        ORBATUNE_NAMED(STATUS_NO_INIT),
        ORBATUNE_NAMED(STATUS_ALREADY_EXISTS),
        ORBATUNE_NAMED(STATUS_DEAD_OBJECT),
        ORBATUNE_NAMED(STATUS_FAILED_TRANSACTION),
        ORBATUNE_NAMED(STATUS_BAD_INDEX),
        ORBATUNE_NAMED(STATUS_NOT_ENOUGH_DATA),
        ORBATUNE_NAMED(STATUS_WOULD_BLOCK),
        ORBATUNE_NAMED(STATUS_TIMED_OUT),
        ORBATUNE_NAMED(STATUS_UNKNOWN_TRANSACTION),
        ORBATUNE_NAMED(STATUS_FDS_NOT_ALLOWED),
        ORBATUNE_NAMED(STATUS_UNEXPECTED_NULL),
};

constexpr NamedCode kExceptions[] = {
        ORBATUNE_NAMED(EX_NONE),
        ORBATUNE_NAMED(EX_SECURITY),
        ORBATUNE_NAMED(EX_BAD_PARCELABLE),
        ORBATUNE_NAMED(EX_ILLEGAL_ARGUMENT),
        ORBATUNE_NAMED(EX_NULL_POINTER),
        ORBATUNE_NAMED(EX_ILLEGAL_STATE),
        ORBATUNE_NAMED(EX_NETWORK_MAIN_THREAD),
        ORBATUNE_NAMED(EX_UNSUPPORTED_OPERATION),
        ORBATUNE_NAMED(EX_SERVICE_SPECIFIC),
        ORBATUNE_NAMED(EX_PARCELABLE),
        ORBATUNE_NAMED(EX_TRANSACTION_FAILED),
};

#undef ORBATUNE_NAMED

// The length is deduced from the array, so tables of different sizes share one search. The scan is
// linear and the first match wins.
template <size_t N>
std::string_view nameIn(const NamedCode (&table)[N], int32_t code) {
    for (const NamedCode& entry : table) {
        if (entry.code == code) return entry.name;
    }
    return {};
}

// An empty name is the signal for "not found": with the kind "status" and the code 5 the result is
// "unknown status (5)".
std::string describe(std::string_view name, std::string_view kind, int32_t code) {
    std::string out = name.empty() ? "unknown " + std::string(kind) : std::string(name);
    out += " (" + std::to_string(code) + ")";
    return out;
}

}  // namespace

std::string_view statusName(int32_t status) {
    return nameIn(kStatuses, status);
}

std::string_view exceptionName(int32_t exception) {
    return nameIn(kExceptions, exception);
}

std::string describeStatus(int32_t status) {
    return describe(statusName(status), "status", status);
}

std::string describeException(int32_t exception) {
    return describe(exceptionName(exception), "exception", exception);
}

}  // namespace orbatune::tools
