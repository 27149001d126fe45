/*
 * Handles the parts of serving a transaction that lie off the inline path: tracing, the runtime's
 * own codes, comparing a token by its bytes, and one-way calls. dispatchTransaction picks the
 * traced or the plain route; both run dispatchUntraced, which sets the calling identity, rewinds
 * the request and calls the helpers here as needed. The longest of them serves a dump: it reads
 * the arguments, lets the hook write to a memory file and copies the output into the reply.
 */
#include "binder/Dispatch.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "binder/RuntimeCodes.h"
#include "binder/TracedCall.h"
#include "parcel/Parcel.h"

namespace binder_host {
namespace {

// The dump hook writes into a descriptor; the output travels back in the
// reply, so the caller's descriptor never has to cross a connection.
binder_status_t serveDump(LocalBinder& binder, const AParcel& request, AParcel* reply) {
    int32_t count = 0;
    if (binder_status_t status = request.readInt32(&count); status != STATUS_OK) return status;
    // Checked before the reserve below, so the count in a request can ask for room for at most
    // 1024 pointers.
    if (count < 0 || count > kMaxDumpArgs) return STATUS_BAD_VALUE;
    std::vector<const char*> args;
    try {
        // The only allocation for the list: with the room reserved, push_back in the loop cannot
        // throw.
        args.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    for (int32_t i = 0; i < count; ++i) {
        const char* arg = nullptr;
        int32_t length = 0;
        if (binder_status_t status = request.readStringInPlace(&arg, &length);
            status != STATUS_OK) {
            return status;
        }
        if (arg == nullptr) return STATUS_UNEXPECTED_NULL;
        args.push_back(arg);
    }
    const int fd = memfd_create("binder-dump", MFD_CLOEXEC);
    if (fd < 0) return STATUS_NO_MEMORY;
    binder_status_t status = binder.dump(fd, args.data(), static_cast<uint32_t>(count));
    struct stat info {};
    if (status == STATUS_OK && fstat(fd, &info) != 0) status = STATUS_UNKNOWN_ERROR;
    if (status == STATUS_OK) {
        size_t size = static_cast<size_t>(info.st_size);
        if (size > kMaxDumpOutput) size = kMaxDumpOutput;
        uint8_t* where = nullptr;
        // With no reply the hook has still run, but `where` stays null and its output is dropped.
        status = reply != nullptr ? reply->writeInPlace(4 + size, &where) : STATUS_OK;
        if (status == STATUS_OK && where != nullptr) {
            // The length goes first, low byte first: a size of 300 (0x12C) is written as 2C 01 00
            // 00.
            for (int i = 0; i < 4; ++i)
                where[i] = static_cast<uint8_t>(size >> (8 * i));
            size_t done = 0;
            while (done < size) {
                // Reads at an explicit offset, because the hook's writes may have left the file
                // position at the end of its output.
                const ssize_t got =
                        pread(fd, where + 4 + done, size - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR) continue;
                // Zero means the file is now shorter than fstat reported; an error also ends the
                // copy, and the rest is zeroed below.
                if (got <= 0) break;
                done += static_cast<size_t>(got);
            }
            // A hook that truncated its own file leaves zeros, not garbage.
            std::memset(where + 4 + done, 0, size - done);
        }
    }
    close(fd);
    return status;
}

// Kept out of line so that the untraced path stays as it was.
__attribute__((noinline, cold)) binder_status_t dispatchTraced(
        LocalBinder& binder, transaction_code_t code, const AParcel& request, AParcel* reply,
        binder_flags_t flags, const CallingIdentity& caller) noexcept {
    // Taken before the call, while the line is written after it, since the line needs the final
    // status and the reply's size.
    const TraceStart start = TraceStart::now();
    const binder_status_t status =
            dispatch_detail::dispatchUntraced(binder, code, request, reply, caller);
    traceFinishedCall(start, TracedCall{TraceDirection::kServe, caller, &binder.binderClass(), code,
                                        flags, request, reply, status});
    return status;
}

}  // namespace

binder_status_t dispatchTransaction(LocalBinder& binder, transaction_code_t code,
                                    const AParcel& request, AParcel* reply, binder_flags_t flags,
                                    const CallingIdentity& caller) noexcept {
    if (transactionTraceOn()) return dispatchTraced(binder, code, request, reply, flags, caller);
    return dispatch_detail::dispatchUntraced(binder, code, request, reply, caller);
}

namespace dispatch_detail {

binder_status_t serveRuntimeCode(LocalBinder& binder, transaction_code_t code,
                                 const AParcel& request, AParcel* reply) noexcept {
    switch (code) {
        case kPingTransaction:
            return STATUS_OK;
        case kInterfaceTransaction: {
            const std::string& descriptor = binder.binderClass().descriptor;
            // A one-way call has nowhere to put the descriptor, so it just succeeds.
            if (reply == nullptr) return STATUS_OK;
            return reply->writeString(descriptor.data(), static_cast<int32_t>(descriptor.size()));
        }
        case kDumpTransaction:
            return serveDump(binder, request, reply);
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// A successful read also leaves the request positioned after the token, where onTransact expects
// its arguments; the shortcut in dispatchUntraced does that with tokenEnd() instead.
bool tokenBytesMatch(const AParcel& request, const std::string& descriptor) noexcept {
    const char* token = nullptr;
    int32_t length = 0;
    // A negative length must be refused before the cast below, which would turn -1 into a huge
    // size.
    if (request.readStringInPlace(&token, &length) != STATUS_OK || length < 0) return false;
    return static_cast<size_t>(length) == descriptor.size() &&
           std::memcmp(token, descriptor.data(), descriptor.size()) == 0;
}

// A one-way call's callback still gets somewhere to write; what it writes is
// dropped. A parcel is only memory once something is written to it.
binder_status_t callClassOneWay(LocalBinder& binder, transaction_code_t code,
                                const AParcel& request) noexcept {
    AParcel scratch;
    return binder.binderClass().onTransact(&binder, code, &request, &scratch);
}

}  // namespace dispatch_detail
}  // namespace binder_host
