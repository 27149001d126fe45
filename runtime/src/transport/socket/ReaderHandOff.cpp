/*
 * Wakes a connection's sleeping reader by the means that fits how it sleeps: a signal for a
 * blocking recv(), a write to the thread's eventfd for poll(). The eventfd is made once per thread
 * and closed when the thread ends.
 */
#include "transport/socket/ReaderHandOff.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "binder/CallingIdentity.h"
#include "transport/socket/ReaderSignal.h"

namespace binder_host::socket {
namespace {

// One per thread: a reader reads one connection at a time.
struct ThreadWake {
    int fd = -1;
    pid_t owner = 0;
    ~ThreadWake() {
        if (fd >= 0) ::close(fd);
    }
};
thread_local ThreadWake tWake;

}  // namespace

void ReaderHandOff::wakeReader() noexcept {
    if (readerBlocked_) {
        if (signalSent_) return;
        signalSent_ = true;
        ReaderSignal::send(blockedReader_);
        return;
    }
    // The reader is awake or has no descriptor to be woken through.
    if (readerWake_ < 0) return;
    const uint64_t one = 1;
    ssize_t ignored = ::write(readerWake_, &one, sizeof one);
    (void)ignored;
}

int ReaderHandOff::threadWakeFd() noexcept {
    const pid_t self = processIdentity().pid;
    if (tWake.fd >= 0 && tWake.owner != self) {
        // Inherited by fork(): it is still the parent thread's too.
        ::close(tWake.fd);
        tWake.fd = -1;
    }
    if (tWake.fd < 0) {
        // Nonblocking, so that drainWake() returns at once when nothing was written.
        tWake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        tWake.owner = self;
    }
    return tWake.fd;
}

void ReaderHandOff::drainWake(int fd) noexcept {
    uint64_t count = 0;
    // One read takes the whole count, however many wake-ups were written.
    ssize_t ignored = ::read(fd, &count, sizeof count);
    (void)ignored;
}

}  // namespace binder_host::socket
