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
    // The signal mask is asked again every kMaskRecheck reads: asking costs a
    // system call, as much as a third of a call on some machines.
    uint32_t readsUntilRecheck = 0;
    bool unblocked = false;
    std::atomic<int> fd{-1};
    std::atomic<int> fileFlags{0};
    std::atomic<bool> madeNonBlocking{false};
    std::atomic<bool> signalTaken{false};
};
__attribute__((tls_model("initial-exec"))) thread_local BlockingRead tRead;

constexpr uint32_t kMaskRecheck = 64;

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

// A signal of ours pending while the thread blocks it: taken without
// running the handler. True when there was one.
bool takeBlockedSignal() {
    sigset_t pending;
    if (::sigpending(&pending) != 0 || sigismember(&pending, ReaderSignal::number()) != 1) {
        return false;
    }
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, ReaderSignal::number());
    const timespec now{0, 0};
    return ::sigtimedwait(&ours, nullptr, &now) == ReaderSignal::number();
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
    if (tRead.readsUntilRecheck > 0) {
        --tRead.readsUntilRecheck;
        return tRead.unblocked;
    }
    std::call_once(gInstallOnce, install);
    sigset_t blocked;
    tRead.unblocked = gInstalled && ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
                      sigismember(&blocked, number()) == 0;
    tRead.readsUntilRecheck = kMaskRecheck - 1;
    return tRead.unblocked;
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
    // Sent, so pending or taken: any return from the kernel delivers it,
    // unless the thread has blocked the signal since its mask was last
    // asked. Then it is taken here, and the mask asked again next time.
    for (int tries = 0; !tRead.signalTaken.load(std::memory_order_relaxed); ++tries) {
        if (tries >= 2 && takeBlockedSignal()) {
            tRead.readsUntilRecheck = 0;
            break;
        }
        ::sched_yield();
    }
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
