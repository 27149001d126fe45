// A child process for cross-process tests, waited for with a bound so that
// a hanging child fails the test instead of hanging it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "support/WaitForExit.h"

namespace binder_host::testing {

class ForkedChild {
  public:
    // Runs `body` in a child; its return value is the child's exit code. The
    // child never returns into the test framework.
    explicit ForkedChild(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(body());
    }
    ~ForkedChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The child's exit code; -1 when it did not exit within `timeout` (it is
    // then killed) or was ended by a signal (the signal is in
    // `*terminatingSignal` when asked for).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20),
             int* terminatingSignal = nullptr) {
        reaped_ = true;
        return waitForExit(pid_, timeout, terminatingSignal);
    }

    void kill(int signal = SIGKILL) { ::kill(pid_, signal); }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace binder_host::testing
