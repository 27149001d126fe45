#pragma once

#include <sys/types.h>

#include <functional>

namespace orbatune::bench {

// A child process forked to play the far end of a raw-socket floor. The
// child runs only its body (plain reads and writes) and _exits with the
// body's result, so forking from a process that already runs threads is safe.
class ForkedPeer {
  public:
    // Forks and runs `body` in the child with every descriptor but the
    // standard ones and `keepFd` closed, so that the child holds no copy of
    // the runtime's sockets. valid() is false when fork failed.
    ForkedPeer(int keepFd, const std::function<int()>& body);
    // Waits for the child a bounded time, then kills it.
    ~ForkedPeer();

    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits up to `timeoutMs` for the child; kills it when it is still
    // running then. True when it exited by itself with status 0.
    bool finish(int timeoutMs);

  private:
    pid_t pid_ = -1;
};

}  // namespace orbatune::bench
