// Who is calling: per thread, the credentials of the process whose
// transaction this thread is serving.
#pragma once

#include <sys/types.h>

namespace binder_host {

struct CallingIdentity {
    uid_t uid;
    pid_t pid;
};

// This process's own credentials, as the caller of an in-process
// transaction. Read from the kernel when the library is loaded and again in
// every child made by fork(), so the transaction path makes no system call;
// the uid is the one the process had then (a binder process does not change
// it while serving).
CallingIdentity processIdentity() noexcept;

// Inside a call, the caller's; elsewhere this process's credentials as the
// kernel reports them now.
CallingIdentity currentCallingIdentity() noexcept;

// Sets the calling identity of this thread for the scope's lifetime and
// restores the previous one after, so nested calls unwind correctly.
class CallingIdentityScope {
  public:
    explicit CallingIdentityScope(const CallingIdentity& caller) noexcept;
    ~CallingIdentityScope();
    CallingIdentityScope(const CallingIdentityScope&) = delete;
    CallingIdentityScope& operator=(const CallingIdentityScope&) = delete;

  private:
    bool hadPrevious_;
    CallingIdentity previous_;
};

}  // namespace binder_host
