#include "binder/CallingIdentity.h"

#include <pthread.h>
#include <unistd.h>

namespace binder_host {
namespace identity_detail {

__thread ThreadIdentity tCurrent;

CallingIdentity kernelIdentity() noexcept {
    return CallingIdentity{getuid(), getpid()};
}

// Written only while one thread can see it: while the library is loaded, and
// by the fork handler in a child, where only the forking thread exists.
CallingIdentity gIdentity{};

namespace {

void refreshIdentityInChild() {
    gIdentity = kernelIdentity();
}

bool cacheIdentity() noexcept {
    gIdentity = kernelIdentity();
    // Without the handler a child would report its parent's pid.
    return pthread_atfork(nullptr, nullptr, &refreshIdentityInChild) == 0;
}

}  // namespace

// Set at load time, after the first read. It is false (ask the kernel) until
// then, so a call made during another part of the library's initialization
// is still right.
bool gIdentityCached = cacheIdentity();

}  // namespace identity_detail

CallingIdentity currentCallingIdentity() noexcept {
    return identity_detail::tCurrent.set ? identity_detail::tCurrent.caller
                                         : identity_detail::kernelIdentity();
}

}  // namespace binder_host
