#include "transport/socket/ReaderSignal.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace binder_host::socket {
namespace {

// Touched by the handler: initial-exec, so that reaching them in a signal
// never allocates, and lock-free atomics, so that the handler and the
// thread agree on them without a lock.
struct BlockingRead {
    std::atomic<int> fd{-1};
    std::atomic<int> fileFlags{0};
    std::atomic<bool> madeNonBlocking{false};
    std::atomic<bool> signalTaken{false};
};
__attribute__((tls_model("initial-exec"))) thread_local BlockingRead tRead;

std::once_flag gInstallOnce;
bool gInstalled = false;

void onWakeSignal(int) {
    const int savedErrno = errno;
    const int fd = tRead.fd.load(std::memory_order_relaxed);
    // A recv() not yet entered must not block past this signal.
    if (fd >= 0 && !tRead.madeNonBlocking.load(std::memory_order_relaxed) &&
        ::fcntl(fd, F_SETFL, tRead.fileFlags.load(std::memory_order_relaxed) | O_NONBLOCK) == 0) {
        tRead.madeNonBlocking.store(true, std::memory_order_relaxed);
    }
    std::atomic_signal_fence(std::memory_order_release);
    tRead.signalTaken.store(true, std::memory_order_relaxed);
    errno = savedErrno;
}

void install() {
    struct sigaction current {};
    if (::sigaction(ReaderSignal::number(), nullptr, &current) != 0) return;
    // The program's own action is left alone; readers then poll.
    const bool programOwnsIt = (current.sa_flags & SA_SIGINFO) != 0
                                       ? current.sa_sigaction != nullptr
                                       : current.sa_handler != SIG_DFL;
    if (programOwnsIt) return;
    struct sigaction action {};
    action.sa_handler = onWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked recv() must return
    gInstalled = ::sigaction(ReaderSignal::number(), &action, nullptr) == 0;
}

}  // namespace

int ReaderSignal::number() noexcept {
    return SIGRTMAX - 3;
}

bool ReaderSignal::usableOnThisThread() noexcept {
    std::call_once(gInstallOnce, install);
    if (!gInstalled) return false;
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
    return sigismember(&blocked, number()) == 0;
}

void ReaderSignal::arm(int fd, int fileFlags) noexcept {
    tRead.fileFlags.store(fileFlags, std::memory_order_relaxed);
    tRead.fd.store(fd, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ReaderSignal::disarm(bool signalled) noexcept {
    const int fd = tRead.fd.load(std::memory_order_relaxed);
    tRead.fd.store(-1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!signalled) return;
    // Sent, so pending or taken: any return from the kernel delivers it.
    while (!tRead.signalTaken.load(std::memory_order_relaxed))
        ::sched_yield();
    std::atomic_signal_fence(std::memory_order_acquire);
    if (tRead.madeNonBlocking.load(std::memory_order_relaxed)) {
        ::fcntl(fd, F_SETFL, tRead.fileFlags.load(std::memory_order_relaxed));
        tRead.madeNonBlocking.store(false, std::memory_order_relaxed);
    }
    tRead.signalTaken.store(false, std::memory_order_relaxed);
}

bool ReaderSignal::taken() noexcept {
    return tRead.signalTaken.load(std::memory_order_relaxed);
}

void ReaderSignal::send(pthread_t thread) noexcept {
    ::pthread_kill(thread, number());
}

}  // namespace binder_host::socket
