// The raw binder protocol against the kernel driver, through the driver
// core of the kernel transport: one process is the context manager, a
// second calls it two-way and one-way with payloads, both give back every
// buffer they receive, the server checks the caller's credentials the
// driver reports, and the client learns of the server's death. Needs
// /dev/binder and root; scripts/vm/kernel-binder-vm.sh runs it in a VM.
// Exits 0 when every check passed.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GuestReport.h"
#include "support/WaitForExit.h"
#include "transport/kernel/BinderDevice.h"
#include "transport/kernel/CommandWriter.h"
#include "transport/kernel/DriverStatus.h"
#include "transport/kernel/ReceivedTransaction.h"
#include "transport/kernel/ReturnReader.h"

namespace binder_host::kernel {
namespace {

constexpr const char* kDevice = "/dev/binder";
constexpr uint32_t kEcho = 1;  // two-way: the reply is the request's bytes
constexpr uint32_t kNote = 2;  // one-way: a sequence number
constexpr uint32_t kBulk = 3;  // one-way: a large payload, checked for size
constexpr uint32_t kExit = 4;  // one-way: the server exits
// Chosen by the client and handed back by the driver in each death return; waitFor compares it to
// tell this registration from a foreign one.
constexpr binder_uintptr_t kDeathCookie = 0xdead0001;
constexpr int kTwoWayCalls = 2000;
constexpr int kOneWayCalls = 2000;
// The printed figure's label says 64 bytes, so a static_assert in runClient ties the two together.
constexpr size_t kEchoSize = 64;
constexpr size_t kBulkSize = 400 * 1024;  // fits the one-way half of the mapping
constexpr uid_t kClientUidAfterOpen = 4321;
// Given to each of two waits, one after the other, so it does not bound the whole run.
constexpr auto kChildLimit = std::chrono::seconds(240);

using guest_report::failNow;
using guest_report::passed;
using guest_report::role;

// A handler's answer to Looper::run: hand over the next return, or stop here and leave the rest of
// the buffer.
enum class Next { kContinue, kDone };

// One thread's conversation with the driver: commands to write, and the
// returns of the last read still to be handled (a handler may be done in
// the middle of a read buffer; the rest belongs to the next handler).
class Looper {
  public:
    explicit Looper(BinderDevice& device) : device_(device) {}

    CommandWriter& out() { return out_; }
    BinderDevice& device() { return device_; }

    // Writes the pending commands, then hands each return to `handle` until
    // it says kDone. Fails the program on a malformed read.
    template <typename Handler>
    void run(Handler handle) {
        for (;;) {
            // True on a new Looper, as both start at zero, so the first run begins by writing.
            // When an earlier handler stopped part-way through a buffer, its remaining returns are
            // handled first, and newly queued commands wait until they are used up.
            if (position_ == size_) {
                position_ = 0;
                size_ = 0;
                const binder_status_t status = device_.writeRead(out_, in_, sizeof in_, &size_);
                if (status != STATUS_OK) failNow("BINDER_WRITE_READ: status %d", status);
                // Goes back to the test above, so a read that brought no returns simply leads to
                // another one.
                continue;
            }
            // A new reader is made for each return and starts at the first unhandled byte. Its
            // position afterwards is therefore the length of that one entry, which is why it is
            // added to position_ rather than assigned.
            ReturnReader reader(in_ + position_, size_ - position_);
            DriverReturn entry;
            const ReadOutcome outcome = reader.next(&entry);
            if (outcome != ReadOutcome::kReturn) {
                failNow("read buffer: %s", reader.malformedReason());
            }
            // Moved on before the handler runs, so an entry answered with kDone is not handed out
            // again by the next run.
            position_ += reader.position();
            if (handle(entry) == Next::kDone) return;
        }
    }

    // Writes the pending commands without reading.
    void flush() {
        // A read size of zero asks for no returns, and those still unhandled in in_ stay as they
        // are.
        size_t unused = 0;
        const binder_status_t status = device_.writeRead(out_, nullptr, 0, &unused);
        if (status != STATUS_OK) failNow("BINDER_WRITE_READ (write only): status %d", status);
        if (!out_.empty()) failNow("the driver left commands unconsumed");
    }

    // Handlers call this before touching a payload: it checks the driver's descriptor against this
    // device's receive mapping, and ends the program if they do not agree.
    ReceivedTransaction check(const binder_transaction_data& transaction) {
        ReceivedTransaction received;
        const ReceivedCheck check =
                checkReceivedTransaction(transaction, device_.receiveMapping(), &received);
        if (check != ReceivedCheck::kOk) failNow("received buffer: %s", receivedCheckName(check));
        return received;
    }

  private:
    // Only a reference, so the device must outlive the looper; runServer and runClient both
    // declare the device first.
    BinderDevice& device_;
    CommandWriter out_;
    // Returns carry 64-bit fields, hence the alignment.
    alignas(8) uint8_t in_[1024];
    size_t size_ = 0;
    size_t position_ = 0;
};

std::unique_ptr<BinderDevice> openDevice() {
    std::unique_ptr<BinderDevice> device;
    std::string error;
    const binder_status_t status = BinderDevice::open(kDevice, 0, &device, &error);
    if (status != STATUS_OK) failNow("%s (status %d)", error.c_str(), status);
    return device;
}

// Stores the address of the data, not a copy, so the bytes must stay alive and unchanged until the
// driver has taken the command. Target handle 0 is the context manager, and the zeroed offsets
// mean the payload holds no binder objects.
binder_transaction_data makeTransaction(uint32_t code, const void* data, size_t size,
                                        uint32_t flags) {
    binder_transaction_data transaction{};
    transaction.target.handle = 0;
    transaction.code = code;
    transaction.flags = flags;
    transaction.data_size = size;
    transaction.data.ptr.buffer = reinterpret_cast<binder_uintptr_t>(data);
    return transaction;
}

// ---- The server: the context manager. ----

int runServer(int readyFd, int clientPidFd) {
    role = "server";
    std::unique_ptr<BinderDevice> device = openDevice();
    if (device->becomeContextManager() != STATUS_OK) failNow("BINDER_SET_CONTEXT_MGR");
    Looper looper(*device);
    looper.out().enterLooper();
    looper.flush();
    passed("context manager on /dev/binder, protocol version checked, buffer mapped");
    // Sent only after the context manager role is taken, because the parent forks the client on
    // this byte and the client addresses handle 0 at once.
    if (::write(readyFd, "r", 1) != 1) failNow("ready pipe");
    pid_t clientPid = 0;
    // The client is forked after this process, so its pid has to come through a pipe. Calls the
    // client makes meanwhile wait in the driver until the loop below reads them.
    if (::read(clientPidFd, &clientPid, sizeof clientPid) != sizeof clientPid) {
        failNow("no client pid");
    }

    int echoes = 0;
    uint32_t nextNote = 0;
    int bulks = 0;
    // Outlives the handler because a queued reply holds only its address and is written on a later
    // pass of run. Reusing it is sound since the one client sends its next echo only after this
    // reply.
    std::vector<uint8_t> replyBytes;
    bool exitAsked = false;
    looper.run([&](const DriverReturn& entry) {
        switch (entry.code) {
            case BR_NOOP:
            case BR_TRANSACTION_COMPLETE:
            case BR_RELEASE:
            case BR_DECREFS:
                return Next::kContinue;
            // The client's references to handle 0 reach our node (ptr 0).
            case BR_INCREFS:
                // The driver waits for this acknowledgement, with the same pointer and cookie.
                // BR_RELEASE and BR_DECREFS above need no answer.
                looper.out().increfsDone(entry.object.ptr, entry.object.cookie);
                return Next::kContinue;
            case BR_ACQUIRE:
                looper.out().acquireDone(entry.object.ptr, entry.object.cookie);
                return Next::kContinue;
            case BR_TRANSACTION:
                break;
            default:
                failNow("unexpected return %s", returnCodeName(entry.code));
        }
        const binder_transaction_data& transaction = entry.transaction;
        const ReceivedTransaction received = looper.check(transaction);
        const bool oneWay = (transaction.flags & TF_ONE_WAY) != 0;
        // The driver reports the caller's euid as it is at the call (not as
        // it was at open), and a pid only for two-way calls (a one-way call
        // has no sending thread to name).
        if (transaction.sender_euid != kClientUidAfterOpen) {
            failNow("caller euid %u, expected %u", transaction.sender_euid, kClientUidAfterOpen);
        }
        const pid_t expectedPid = oneWay ? 0 : clientPid;
        if (transaction.sender_pid != expectedPid) {
            failNow("caller pid %d, expected %d", transaction.sender_pid, expectedPid);
        }
        switch (transaction.code) {
            case kEcho:
                if (oneWay) failNow("echo arrived one-way");
                // Copied out first, since the free is queued ahead of the reply and the driver may
                // reuse the buffer as soon as it has read it.
                replyBytes.assign(received.data, received.data + received.dataSize);
                looper.out().freeBuffer(received.buffer);
                looper.out().reply(makeTransaction(0, replyBytes.data(), replyBytes.size(), 0));
                ++echoes;
                break;
            case kNote: {
                if (!oneWay || received.dataSize != sizeof nextNote) failNow("bad note");
                uint32_t note = 0;
                std::memcpy(&note, received.data, sizeof note);
                // One-way calls to one node are delivered in the order sent, so the numbers must
                // run 0, 1, 2 and so on without a gap or a repeat. After the last one, 1999,
                // nextNote is 2000, which the final tally expects.
                if (note != nextNote) failNow("one-way note %u arrived for %u", note, nextNote);
                ++nextNote;
                looper.out().freeBuffer(received.buffer);
                break;
            }
            case kBulk:
                if (!oneWay || received.dataSize != kBulkSize) failNow("bad bulk call");
                looper.out().freeBuffer(received.buffer);
                ++bulks;
                break;
            case kExit:
                looper.out().freeBuffer(received.buffer);
                exitAsked = true;
                // Stops with the buffer's release still queued; the flush after the loop sends it.
                return Next::kDone;
            default:
                failNow("unknown code %u", transaction.code);
        }
        return Next::kContinue;
    });
    looper.flush();
    // 2001 echoes are expected: 2000 from the timed loop and one after the size limits. The
    // client's two oversized calls fail in the driver, so they must not show up in these counts.
    if (!exitAsked || echoes != kTwoWayCalls + 1 || nextNote != kOneWayCalls || bulks != 1) {
        failNow("served %d echoes, %u notes, %d bulk calls", echoes, nextNote, bulks);
    }
    std::printf(
            "kernel-driver-guest server: ok: served %d two-way and %u one-way calls in order, "
            "1 bulk one-way call; caller uid and pid as the driver reports them; "
            "every buffer given back with BC_FREE_BUFFER\n",
            echoes, nextNote);
    return 0;
}

// ---- The client. ----

struct CallResult {
    binder_status_t status = STATUS_OK;
    std::vector<uint8_t> reply;
};

// Makes one call and waits for its outcome. A two-way call passes over BR_TRANSACTION_COMPLETE and
// ends at BR_REPLY; a one-way call ends at BR_TRANSACTION_COMPLETE, so STATUS_OK there means the
// driver accepted it, not that the server handled it. An error return ends either kind and leaves
// the reply empty.
CallResult call(Looper& looper, uint32_t code, const void* data, size_t size, uint32_t flags) {
    CallResult result;
    const bool oneWay = (flags & TF_ONE_WAY) != 0;
    looper.out().transaction(makeTransaction(code, data, size, flags));
    looper.run([&](const DriverReturn& entry) {
        if (entry.code == BR_NOOP) return Next::kContinue;
        if (entry.code == BR_TRANSACTION_COMPLETE) return oneWay ? Next::kDone : Next::kContinue;
        if (isErrorReturn(entry.code)) {
            result.status = statusForErrorReturn(entry.code);
            return Next::kDone;
        }
        if (entry.code != BR_REPLY || oneWay) failNow("unexpected %s", returnCodeName(entry.code));
        const ReceivedTransaction received = looper.check(entry.transaction);
        result.reply.assign(received.data, received.data + received.dataSize);
        // Only queued here, after the copy; it goes out with the next write, usually the following
        // call.
        looper.out().freeBuffer(received.buffer);
        return Next::kDone;
    });
    return result;
}

// Handles returns until the given code arrives with the given cookie. Anything else but BR_NOOP
// and BR_TRANSACTION_COMPLETE ends the program, so it must not be used while a reply is
// outstanding.
void waitFor(Looper& looper, uint32_t code, binder_uintptr_t cookie) {
    looper.run([&](const DriverReturn& entry) {
        if (entry.code == BR_NOOP || entry.code == BR_TRANSACTION_COMPLETE) return Next::kContinue;
        if (entry.code != code)
            failNow("%s while waiting for %s", returnCodeName(entry.code), returnCodeName(code));
        if (entry.cookie != cookie) failNow("%s with a foreign cookie", returnCodeName(code));
        return Next::kDone;
    });
}

int runClient() {
    role = "client";
    std::unique_ptr<BinderDevice> device = openDevice();
    // Opened as root, calling as another user: the server must be told
    // the user we are at the call.
    if (::setresuid(kClientUidAfterOpen, kClientUidAfterOpen, kClientUidAfterOpen) != 0) {
        failNow("setresuid");
    }
    Looper looper(*device);
    // A looper thread, so that process-wide work (the death notice) reaches it.
    looper.out().enterLooper();
    // References on handle 0 come before the death request, because the driver accepts that
    // request only for a handle this process already holds. They are kept until the end, so the
    // handle still names the dead node for the last call.
    looper.out().increfs(0);
    looper.out().acquire(0);
    looper.out().requestDeathNotification(0, kDeathCookie);
    looper.flush();

    std::vector<uint8_t> payload(kEchoSize);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kTwoWayCalls; ++i) {
        // The bytes change with the round, so a reply left over from the round before would not
        // match: byte 3 is 3 in round 0 and 2 in round 1.
        for (size_t b = 0; b < payload.size(); ++b)
            payload[b] = static_cast<uint8_t>(b ^ i);
        const CallResult result = call(looper, kEcho, payload.data(), payload.size(), 0);
        if (result.status != STATUS_OK) failNow("echo %d: status %d", i, result.status);
        if (result.reply != payload) failNow("echo %d: the reply differs", i);
    }
    // The clock spans the whole loop, so the mean includes filling and comparing the payload as
    // well as the call.
    const double twoWayMicros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                    .count() /
            kTwoWayCalls;
    passed("two-way calls with a payload, replies checked, reply buffers freed");

    for (uint32_t note = 0; note < kOneWayCalls; ++note) {
        // The address of the loop variable is enough, as call returns only after the driver has
        // answered for the transaction.
        const CallResult result = call(looper, kNote, &note, sizeof note, TF_ONE_WAY);
        if (result.status != STATUS_OK) failNow("note %u: status %d", note, result.status);
    }
    passed("one-way calls (TF_ONE_WAY) handed to the driver");

    // The receive mapping bounds a call; a one-way call gets half of it.
    std::vector<uint8_t> big(BinderDevice::kReceiveMappingSize + 4096);
    // The data alone is 4096 bytes larger than the mapping, so it cannot fit even when every
    // earlier buffer has been freed.
    CallResult tooBig = call(looper, kEcho, big.data(), big.size(), 0);
    if (tooBig.status != STATUS_FAILED_TRANSACTION) {
        failNow("a two-way call larger than the mapping: status %d", tooBig.status);
    }
    tooBig = call(looper, kBulk, big.data(), BinderDevice::kReceiveMappingSize / 2 + 4096,
                  TF_ONE_WAY);
    if (tooBig.status != STATUS_FAILED_TRANSACTION) {
        failNow("a one-way call larger than half the mapping: status %d", tooBig.status);
    }
    // The largest payload that must get through: 409600 zero bytes, of which the server checks
    // only the number.
    const CallResult bulk = call(looper, kBulk, big.data(), kBulkSize, TF_ONE_WAY);
    if (bulk.status != STATUS_OK)
        failNow("a %zu-byte one-way call: status %d", kBulkSize, bulk.status);
    const CallResult after = call(looper, kEcho, payload.data(), payload.size(), 0);
    if (after.status != STATUS_OK || after.reply != payload) failNow("echo after the limits");
    passed("a call beyond the buffer fails with STATUS_FAILED_TRANSACTION (two-way: the whole "
           "mapping, one-way: half of it), and the connection stays usable");

    if (call(looper, kExit, nullptr, 0, TF_ONE_WAY).status != STATUS_OK) failNow("exit call");
    // The notice may already sit in the buffer read by the exit call; run starts with such
    // leftovers, so it is not lost.
    waitFor(looper, BR_DEAD_BINDER, kDeathCookie);
    // The notice is acknowledged before the registration is cleared, since the driver holds back
    // its confirmation of the clear while a delivered notice is unacknowledged. Both commands are
    // written by the waitFor below.
    looper.out().deadBinderDone(kDeathCookie);
    looper.out().clearDeathNotification(0, kDeathCookie);
    waitFor(looper, BR_CLEAR_DEATH_NOTIFICATION_DONE, kDeathCookie);
    passed("death notification for handle 0 when the server exited");

    const CallResult dead = call(looper, kEcho, payload.data(), payload.size(), 0);
    if (dead.status != STATUS_DEAD_OBJECT)
        failNow("call on the dead server: status %d", dead.status);
    passed("a call on the dead server is STATUS_DEAD_OBJECT");
    // Gives back the strong and the weak reference taken at the start.
    looper.out().release(0);
    looper.out().decrefs(0);
    looper.out().exitLooper();
    looper.flush();

    // Beside the figures of binder_round_trip_figures in the VM script's
    // table.
    std::printf("BINDER-VM-FIGURE: %-44s %8.1f us mean over %d round trips\n",
                "driver's raw protocol, two-way call, 64 bytes", twoWayMicros, kTwoWayCalls);
    static_assert(kEchoSize == 64, "the figure's label names the payload");
    return 0;
}

int runGuest() {
    // Line buffering matters because the children leave through _exit, which does not flush stdio:
    // each finished line is already written by then. It also leaves no finished line in the buffer
    // for a fork to duplicate.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::geteuid() != 0) failNow("needs root (it drops a child's uid)");
    int ready[2];
    int clientPid[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(clientPid, O_CLOEXEC) != 0) failNow("pipe");
    const pid_t server = ::fork();
    if (server < 0) failNow("fork");
    // The child leaves here and never returns into the parent's part of this function.
    if (server == 0) ::_exit(runServer(ready[1], clientPid[0]));
    ::close(ready[1]);
    pollfd waitReady{ready[0], POLLIN, 0};
    char byte = 0;
    // The parent has closed its write end, so the server holds the only one. If the server dies
    // early, poll wakes at once and read returns 0, which fails here without waiting out the 60
    // seconds.
    if (::poll(&waitReady, 1, 60 * 1000) != 1 || ::read(ready[0], &byte, 1) != 1) {
        binder_host::testing::waitForExit(server, std::chrono::seconds(1), nullptr);
        failNow("the server did not become the context manager");
    }
    const pid_t client = ::fork();
    if (client < 0) failNow("fork");
    if (client == 0) ::_exit(runClient());
    // The client may already be making calls; the server reads this pid before it handles any of
    // them.
    if (::write(clientPid[1], &client, sizeof client) != sizeof client) failNow("pid pipe");
    // The client is waited for first because it ends the server with its exit call. The server's
    // death reaches the client when that process closes the device, so it does not depend on this
    // parent collecting the server.
    const int clientExit = binder_host::testing::waitForExit(client, kChildLimit, nullptr);
    const int serverExit = binder_host::testing::waitForExit(server, kChildLimit, nullptr);
    if (clientExit != 0 || serverExit != 0) {
        failNow("client exited with %d, server with %d", clientExit, serverExit);
    }
    std::printf("kernel-driver-guest: all checks passed\n");
    return 0;
}

}  // namespace
}  // namespace binder_host::kernel

// A failed check ends its process with status 1 inside failNow, so the 0 from runGuest is reached
// only when both children exited with 0.
int main() {
    guest_report::program = "kernel-driver-guest";
    return binder_host::kernel::runGuest();
}
