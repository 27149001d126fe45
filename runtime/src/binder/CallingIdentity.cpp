#include "binder/CallingIdentity.h"

#include <pthread.h>
#include <unistd.h>

namespace binder_host {
namespace {

struct ThreadIdentity {
    bool set = false;
    CallingIdentity caller{};
};

thread_local ThreadIdentity tCurrent;

CallingIdentity kernelIdentity() noexcept {
    return CallingIdentity{getuid(), getpid()};
}

// Written only while one thread can see it: while the library is loaded, and
// by the fork handler in a child, where only the forking thread exists.
CallingIdentity gIdentity{};

void refreshIdentityInChild() {
    gIdentity = kernelIdentity();
}

bool cacheIdentity() noexcept {
    gIdentity = kernelIdentity();
    // Without the handler a child would report its parent's pid.
    return pthread_atfork(nullptr, nullptr, &refreshIdentityInChild) == 0;
}

// Set at load time, after the first read. It is false (ask the kernel) until
// then, so a call made during another part of the library's initialization
// is still right.
bool gIdentityCached = cacheIdentity();

}  // namespace

CallingIdentity processIdentity() noexcept {
    return gIdentityCached ? gIdentity : kernelIdentity();
}

CallingIdentity currentCallingIdentity() noexcept {
    return tCurrent.set ? tCurrent.caller : kernelIdentity();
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
