// Bounded waiting for a child process, shared by ForkedChild and
// TestBinaryChild.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace binder_host::testing {

// Reaps `pid` and gives its exit code; -1 when it did not exit within
// `timeout` (it is then killed and reaped) or was ended by a signal (the
// signal goes to `*terminatingSignal` when asked for).
inline int waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* terminatingSignal) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (terminatingSignal != nullptr && WIFSIGNALED(status)) *terminatingSignal = WTERMSIG(status);
    return -1;
}

}  // namespace binder_host::testing
