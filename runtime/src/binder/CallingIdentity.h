// Who is calling: per thread, the credentials of the process whose
// transaction this thread is serving.
#pragma once

#include <sys/types.h>

namespace binder_host {

struct CallingIdentity {
    uid_t uid;
    pid_t pid;
};

namespace identity_detail {

// Inline below, as every in-process call passes through them.
struct ThreadIdentity {
    bool set;
    CallingIdentity caller;
};
// Zero (not set) on every new thread; no constructor or destructor runs.
extern __thread ThreadIdentity tCurrent;
// gIdentity is valid once gIdentityCached is set (see CallingIdentity.cpp).
extern bool gIdentityCached;
extern CallingIdentity gIdentity;
CallingIdentity kernelIdentity() noexcept;

}  // namespace identity_detail

// This process's own credentials, as the caller of an in-process
// transaction. Read from the kernel when the library is loaded and again in
// every child made by fork(), so the transaction path makes no system call;
// the uid is the one the process had then (a binder process does not change
// it while serving).
inline CallingIdentity processIdentity() noexcept {
    return identity_detail::gIdentityCached ? identity_detail::gIdentity
                                            : identity_detail::kernelIdentity();
}

// Inside a call, the caller's; elsewhere this process's credentials as the
// kernel reports them now.
CallingIdentity currentCallingIdentity() noexcept;

// Sets the calling identity of this thread for the scope's lifetime and
// restores the previous one after, so nested calls unwind correctly.
class CallingIdentityScope {
  public:
    explicit CallingIdentityScope(const CallingIdentity& caller) noexcept
        : previous_(identity_detail::tCurrent) {
        identity_detail::tCurrent = identity_detail::ThreadIdentity{true, caller};
    }
    ~CallingIdentityScope() { identity_detail::tCurrent = previous_; }
    CallingIdentityScope(const CallingIdentityScope&) = delete;
    CallingIdentityScope& operator=(const CallingIdentityScope&) = delete;

  private:
    identity_detail::ThreadIdentity previous_;
};

}  // namespace binder_host
