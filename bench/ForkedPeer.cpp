/*
 * Forks a child that runs one function, then reaps it by polling so that the wait is bounded.
 */
#include "ForkedPeer.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace orbatune::bench {

namespace {

constexpr int kDefaultStopTimeoutMs = 5000;

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

ForkedPeer::ForkedPeer(int keepFd, const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        // With keepFd 7 this closes 3 to 6 and the next call 8 upwards; with keepFd 3 nothing lies
        // below it to close.
        if (keepFd > 3) close_range(3, static_cast<unsigned>(keepFd) - 1, 0);
        close_range(static_cast<unsigned>(keepFd) + 1, ~0U, 0);
        _exit(body());
    }
    pid_ = pid;
}

ForkedPeer::~ForkedPeer() {
    finish(kDefaultStopTimeoutMs);
}

bool ForkedPeer::finish(int timeoutMs) {
    // Covers a failed fork and a child already reaped, so the destructor does nothing after an
    // explicit finish.
    if (pid_ <= 0) return false;
    int status = 0;
    for (int waited = 0;; waited += 1) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return false;
        }
        if (waited >= timeoutMs) {
            kill(pid_, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays behind.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return false;
        }
        sleepMs(1);
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orbatune::bench
