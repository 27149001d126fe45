/*
 * Owns one open binder device: its descriptor and the read-only mapping in which the driver places
 * incoming data. open() checks the node step by step and builds the object only when descriptor,
 * protocol, mapping and thread limit are all in place; the destructor gives back the mapping and
 * the descriptor. After that, traffic goes through writeRead(), which sends queued commands and
 * collects the driver's returns in one ioctl.
 */
#include "transport/kernel/BinderDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "transport/kernel/DriverStatus.h"

namespace binder_host::kernel {

namespace {

// For requests that can be repeated from the start when a signal interrupts them. Any other
// failure returns with errno still set for the caller.
int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Closes the descriptor unless it is handed on.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the destructor no longer closes the descriptor.
    int release() { return std::exchange(fd, -1); }
};

binder_status_t failOpen(binder_status_t status, const char* path, const std::string& what,
                         std::string* error) {
    *error = std::string("binder device ") + path + ": " + what;
    return status;
}

}  // namespace

// On failure the steps already done are undone: FdGuard closes the descriptor, and the paths after
// the mapping unmap it themselves. For a missing /dev/binder the result is STATUS_NO_INIT, with
// the driver hint added to the system's error text.
binder_status_t BinderDevice::open(const char* path, uint32_t maxThreads,
                                   std::unique_ptr<BinderDevice>* device, std::string* error) {
    FdGuard fd{::open(path, O_RDWR | O_CLOEXEC)};
    if (fd.fd < 0) {
        // Saved at once, because the string work below may change errno.
        const int openError = errno;
        const binder_status_t status = openError == EACCES || openError == EPERM
                                               ? STATUS_PERMISSION_DENIED
                                               : STATUS_NO_INIT;
        std::string what = std::strerror(openError);
        if (openError == ENOENT) what += " (is the binder driver loaded?)";
        return failOpen(status, path, what, error);
    }
    struct stat info {};
    // Keeps binder ioctls away from a regular file or directory named by mistake.
    if (::fstat(fd.fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return failOpen(STATUS_NO_INIT, path, "not a character device", error);
    }
    binder_version version{};
    if (ioctlRetrying(fd.fd, BINDER_VERSION, &version) != 0) {
        return failOpen(
                STATUS_NO_INIT, path,
                std::string("not a binder device (BINDER_VERSION: ") + std::strerror(errno) + ")",
                error);
    }
    // The version must match exactly, since it governs the layout of the structures exchanged with
    // the driver.
    if (version.protocol_version != BINDER_CURRENT_PROTOCOL_VERSION) {
        return failOpen(STATUS_NO_INIT, path,
                        "the driver speaks binder protocol " +
                                std::to_string(version.protocol_version) + ", this runtime " +
                                std::to_string(BINDER_CURRENT_PROTOCOL_VERSION),
                        error);
    }
    // The driver refuses writable mappings; it writes, we only read.
    void* base =
            ::mmap(nullptr, kReceiveMappingSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd.fd, 0);
    if (base == MAP_FAILED) {
        return failOpen(STATUS_NO_MEMORY, path,
                        std::string("cannot map the receive buffer: ") + std::strerror(errno),
                        error);
    }
    const ReceiveMapping mapping{reinterpret_cast<uintptr_t>(base), kReceiveMappingSize};
    if (ioctlRetrying(fd.fd, BINDER_SET_MAX_THREADS, &maxThreads) != 0) {
        // Saved before munmap(), which may overwrite errno.
        const int setError = errno;
        ::munmap(base, kReceiveMappingSize);
        return failOpen(STATUS_NO_INIT, path,
                        std::string("BINDER_SET_MAX_THREADS: ") + std::strerror(setError), error);
    }
    device->reset(new (std::nothrow) BinderDevice(fd.fd, mapping, path));
    if (*device == nullptr) {
        ::munmap(base, kReceiveMappingSize);
        return failOpen(STATUS_NO_MEMORY, path, "out of memory", error);
    }
    // The new object now closes the descriptor in its destructor; without this the guard would
    // close it as well.
    fd.release();
    return STATUS_OK;
}

BinderDevice::~BinderDevice() {
    ::munmap(reinterpret_cast<void*>(mapping_.base), mapping_.size);
    ::close(fd_);
}

// Asks the driver to make this process the context manager, the object that peers reach as handle
// 0.
binder_status_t BinderDevice::becomeContextManager() {
    int32_t unused = 0;
    if (ioctlRetrying(fd_, BINDER_SET_CONTEXT_MGR, &unused) != 0) {
        return statusForIoctlError(errno);
    }
    return STATUS_OK;
}

// Replaces the limit that open() set.
binder_status_t BinderDevice::setMaxThreads(uint32_t count) {
    if (ioctlRetrying(fd_, BINDER_SET_MAX_THREADS, &count) != 0) return statusForIoctlError(errno);
    return STATUS_OK;
}

// On return, `commands` has been told how much the driver took. With 40 bytes queued and 24
// consumed, 24 are dropped and 16 remain to be sent. `*readSize` is nonzero only with STATUS_OK.
binder_status_t BinderDevice::writeRead(CommandWriter& commands, uint8_t* readBuffer,
                                        size_t readCapacity, size_t* readSize) {
    *readSize = 0;
    binder_write_read call{};
    call.write_buffer = reinterpret_cast<binder_uintptr_t>(commands.data());
    call.write_size = commands.size();
    call.read_buffer = reinterpret_cast<binder_uintptr_t>(readBuffer);
    call.read_size = readCapacity;
    // Not ioctlRetrying: an interrupted call may have consumed part of the
    // commands and read some returns, so it resumes from where it stopped.
    for (;;) {
        if (::ioctl(fd_, BINDER_WRITE_READ, &call) == 0) break;
        if (errno != EINTR) {
            const int error = errno;
            // Even a failed call may have carried out some commands; keeping them would send them
            // a second time.
            commands.dropConsumed(call.write_consumed);
            return statusForIoctlError(error);
        }
        // Returns that have already arrived go to the caller now instead of waiting for a resumed
        // call. With none read, the loop continues with the counts the driver left in `call`.
        if (call.read_consumed > 0) break;
    }
    commands.dropConsumed(call.write_consumed);
    if (call.read_consumed > readCapacity) {
        // The driver never writes past read_size; a count beyond it cannot
        // be read safely.
        return STATUS_FAILED_TRANSACTION;
    }
    *readSize = call.read_consumed;
    return STATUS_OK;
}

}  // namespace binder_host::kernel
