#include "binder/CallingIdentity.h"

#include <unistd.h>

namespace binder_host {
namespace {

struct ThreadIdentity {
    bool set = false;
    CallingIdentity caller{};
};

thread_local ThreadIdentity tCurrent;

}  // namespace

CallingIdentity processIdentity() noexcept {
    return CallingIdentity{getuid(), getpid()};
}

CallingIdentity currentCallingIdentity() noexcept {
    return tCurrent.set ? tCurrent.caller : processIdentity();
}

CallingIdentityScope::CallingIdentityScope(const CallingIdentity& caller) noexcept
    : hadPrevious_(tCurrent.set), previous_(tCurrent.caller) {
    tCurrent.set = true;
    tCurrent.caller = caller;
}

CallingIdentityScope::~CallingIdentityScope() {
    tCurrent.set = hadPrevious_;
    tCurrent.caller = previous_;
}

}  // namespace binder_host
