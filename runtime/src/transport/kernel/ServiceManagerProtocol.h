// The calls between a process on the kernel transport and the service
// manager (handle 0, runtime/servicemanager/): their codes, their parcels
// and the bounds on names, shared by both sides.
//
// Each request starts with the interface token (kDescriptor as a string).
//   kAddService     string name, strong binder      -> int32 ManagerResult
//   kCheckService   string name                     -> int32 ManagerResult, strong binder or null
//   kRemoveService  string name, strong binder      -> int32 ManagerResult
//   kListServices                                   -> int32 count, count strings (sorted)
// A name is taken off when its binder dies (a death notification) or when
// its publisher removes it; a live name is never taken over. Callers of
// another uid than the manager's (and root) get kNotAllowed, or
// STATUS_PERMISSION_DENIED for the listing.
#pragma once

#include <android/binder_ibinder.h>

#include <cstddef>
#include <cstdint>

namespace binder_host::kernel::manager {

constexpr const char* kDescriptor = "binder_host.IServiceManager";

constexpr transaction_code_t kAddService = FIRST_CALL_TRANSACTION + 0;
constexpr transaction_code_t kCheckService = FIRST_CALL_TRANSACTION + 1;
constexpr transaction_code_t kRemoveService = FIRST_CALL_TRANSACTION + 2;
constexpr transaction_code_t kListServices = FIRST_CALL_TRANSACTION + 3;

enum class ManagerResult : int32_t {
    kOk = 0,
    kNameTaken = 1,   // a live binder holds the name
    kNotAllowed = 2,  // the caller's uid is neither the manager's nor root
    kBadName = 3,     // the name breaks isValidServiceName()
    kFull = 4,        // the manager holds as many names as it may
    kNotFound = 5,    // no such name (or, for a removal, not this binder's)
    kNoMemory = 6,
    kBadRequest = 7,  // the parcel is not what the call takes
};

// What the manager holds at most, whoever asks.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxServices = 1024;

// 1 to kMaxNameLength bytes of printable ASCII without spaces.
constexpr bool isValidServiceName(const char* name, size_t length) {
    if (name == nullptr || length == 0 || length > kMaxNameLength) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

}  // namespace binder_host::kernel::manager
