// The signal that wakes a thread blocked in recv() on a connection's socket.
//
// A thread waiting for the reply to its call reads the socket with a plain
// blocking recv(): the peer's send then wakes it directly, the cheapest
// wake-up there is. Another thread that needs it to look again (the
// connection broke, bytes wait to be sent, it is to be torn down) sends it
// kReaderWakeSignal, a real-time signal the runtime keeps for itself, whose
// handler is installed without SA_RESTART, so the recv() returns EINTR.
//
// There is no window between the reader's decision to block and its block:
// the handler also makes the socket's file non-blocking, so a recv() that
// the thread had not yet entered when the signal came returns at once. The
// reader puts the file back afterwards, and before it leaves the runtime it
// waits until a signal it was sent has been taken (one signal at most per
// blocking read), so none of ours ever reaches the program's own code and no
// EINTR leaks out of the runtime.
//
// The signal is not used, and readers wait in poll() instead, when the
// program has an action of its own for that signal, or blocks it in the
// reading thread. A thread's mask is asked once every 64 blocking reads (a
// system call each time): a thread that blocks the signal in between is
// seen at the latest when it is next sent the signal, which it then takes
// by sigtimedwait(); until its reply or other bytes come it is not woken
// for that one reason.
#pragma once

#include <pthread.h>

namespace binder_host::socket {

class ReaderSignal {
  public:
    // Which signal it is: SIGRTMAX - 3.
    static int number() noexcept;

    // Whether the calling thread may block in recv() and be woken by the
    // signal: the handler is the runtime's (installed on first use) and the
    // thread did not block the signal when its mask was last asked.
    static bool usableOnThisThread() noexcept;

    // The calling thread is about to block in recv() on `fd`, whose file
    // status flags are `fileFlags` (without O_NONBLOCK).
    static void arm(int fd, int fileFlags) noexcept;
    // The blocking read is over. `signalled`: a waker sent this thread the
    // signal during it; waits until it is taken and restores the file's
    // flags.
    static void disarm(bool signalled) noexcept;

    // Whether the calling thread, armed, has taken the signal: a spin can
    // stop early.
    static bool taken() noexcept;

    // Wakes `thread`, blocked in (or about to enter) its recv().
    static void send(pthread_t thread) noexcept;
};

}  // namespace binder_host::socket
