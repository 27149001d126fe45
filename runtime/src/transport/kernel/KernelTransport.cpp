/*
 * Carries binder calls over the kernel's binder device, in both directions. Each thread keeps its
 * own queued commands and the unhandled rest of its last read; runUntil() writes the one, refills
 * the other and passes the returns to handleReturn() until its Wait ends. Incoming calls can
 * arrive during such a wait, so handlers may start nested calls on the same state. Proxies for
 * remote handles are tracked under importLock_, local objects that were sent out in exports_. A
 * serving thread enters through serve() and stays there; a polling one calls setupPolling() first
 * and then servePending().
 */
#include "transport/kernel/KernelTransport.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/TransportLog.h"
#include "binder/Dispatch.h"
#include "binder/LocalBinder.h"
#include "parcel/Parcel.h"
#include "status/Fatal.h"
#include "transport/kernel/DriverStatus.h"
#include "transport/kernel/ReceivedTransaction.h"

namespace binder_host::kernel {
namespace {

// Starts at 1 because a fresh ThreadState has owner 0, so the first transport a thread uses is
// never mistaken for one it already belongs to.
std::atomic<uint64_t> gNextSerial{1};

// A failing device would otherwise turn a serving thread into a busy loop.
constexpr std::chrono::milliseconds kServeRetryPause{100};

// Gives a received buffer back to the driver when it goes out of scope,
// unless giveBack() did so earlier: every path out of a handler frees it.
class BufferReturn {
  public:
    BufferReturn(CommandWriter& out, binder_uintptr_t buffer) noexcept
        : out_(out), buffer_(buffer) {}
    ~BufferReturn() { giveBack(); }
    BufferReturn(const BufferReturn&) = delete;
    BufferReturn& operator=(const BufferReturn&) = delete;
    // Only queues the command; the driver gets the buffer with the next write. Clearing pending_
    // makes the destructor's call after an early giveBack() do nothing, so no buffer is freed
    // twice.
    void giveBack() noexcept {
        if (pending_) out_.freeBuffer(buffer_);
        pending_ = false;
    }

  private:
    CommandWriter& out_;
    binder_uintptr_t buffer_;
    bool pending_ = true;
};

// Translates the two flags passed on to the driver and drops all other bits: FLAG_ONEWAY |
// FLAG_CLEAR_BUF becomes TF_ONE_WAY | TF_CLEAR_BUF, and neither gives 0.
uint32_t driverFlags(binder_flags_t flags) {
    uint32_t driver = 0;
    if ((flags & FLAG_ONEWAY) != 0) driver |= TF_ONE_WAY;
    if ((flags & FLAG_CLEAR_BUF) != 0) driver |= TF_CLEAR_BUF;
    return driver;
}

}  // namespace

// One thread's conversation with the driver: the commands it has still to
// write, the returns of its last read not yet handled (a nested call may
// end in the middle of a read; the rest is the outer call's), and the
// buffers of the transaction it is sending.
struct KernelTransport::ThreadState {
    // Serial of the transport this state belongs to; 0 until threadState() first claims it.
    uint64_t owner = 0;
    CommandWriter out;
    // Holds one read. Returns are copied out one at a time, because a nested runUntil() may refill
    // it while an outer handler is still running.
    alignas(8) uint8_t in[256];
    size_t inSize = 0;
    // The bytes from inPosition up to inSize are still to be handled; once the two meet, the next
    // step has to read.
    size_t inPosition = 0;
    // Entered the driver's loop (serving or polling).
    bool looper = false;
    // In serve(): reads again as soon as it has handled what it read, so
    // its pending commands need no write of their own.
    bool readsAgain = false;
    // Free again once the driver has consumed the command that points into
    // it, which a successful write guarantees before any return is read.
    OutgoingWire wire;
};

std::shared_ptr<KernelTransport> KernelTransport::open(const char* path,
                                                       std::string* error) noexcept {
    try {
        std::unique_ptr<BinderDevice> device;
        // No pool yet: the driver asks for threads once poolStarted() says
        // how many there may be.
        if (BinderDevice::open(path, 0, &device, error) != STATUS_OK) return nullptr;
        // Held by a shared_ptr from the start, since importHandle() and contextManager() call
        // shared_from_this() for each proxy they make.
        return std::make_shared<KernelTransport>(std::move(device));
    } catch (const std::bad_alloc&) {
        *error = std::string("binder device ") + path + ": out of memory";
        return nullptr;
    }
}

// The serial identifies the transport better than its address, which a later transport could be
// given again. Relaxed order is enough, as the number only has to be unique.
KernelTransport::KernelTransport(std::unique_ptr<BinderDevice> device) noexcept
    : device_(std::move(device)), serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed)) {}

KernelTransport::ThreadState& KernelTransport::threadState() noexcept {
    thread_local ThreadState state;
    // A thread that talked to another transport before (a child after
    // fork() makes its own) starts afresh: what it held belongs elsewhere.
    if (state.owner != serial_) {
        state.out.clear();
        state.inSize = 0;
        state.inPosition = 0;
        state.looper = false;
        state.readsAgain = false;
        state.owner = serial_;
    }
    return state;
}

// Writes without reading, so no return is handled here and a handler may call it. The commands are
// dropped even if the write fails, and the caller learns of that only from the log.
void KernelTransport::writeNow(CommandWriter& commands) noexcept {
    size_t unused = 0;
    if (binder_status_t status = device_->writeRead(commands, nullptr, 0, &unused);
        status != STATUS_OK) {
        logTransport("binder device %s: writing commands failed (status %d)",
                     device_->path().c_str(), status);
    }
    commands.clear();
}

binder_status_t KernelTransport::transact(uint32_t handle, transaction_code_t code,
                                          const AParcel& request, AParcel* reply,
                                          binder_flags_t flags) noexcept {
    return transactAnswered(handle, code, request, reply, flags, nullptr);
}

// Sends one call and waits for the end that suits it: a one-way call is over once the driver has
// accepted it, a two-way call once a reply or an error return comes. `*replier` is written only if
// a reply came, so the caller must set its own default beforehand.
binder_status_t KernelTransport::transactAnswered(uint32_t handle, transaction_code_t code,
                                                  const AParcel& request, AParcel* reply,
                                                  binder_flags_t flags, uid_t* replier) noexcept {
    ThreadState& state = threadState();
    const bool oneWay = (flags & FLAG_ONEWAY) != 0;
    binder_transaction_data transaction{};
    transaction.target.handle = handle;
    transaction.code = code;
    transaction.flags = driverFlags(flags);
    std::vector<binder_uintptr_t> sent;
    if (binder_status_t status = encodeParcel(state, request, &sent, &transaction);
        status != STATUS_OK) {
        return status;
    }
    state.out.transaction(transaction);
    Wait wait{oneWay ? Goal::kComplete : Goal::kReply};
    wait.reply = reply;
    const binder_status_t status = runUntil(state, wait);
    // Runs after a failed wait too, so that each send encodeParcel() started is also ended.
    finishSends(sent);
    // The reply's buffer has only been queued for return. A serving thread's next read carries
    // that command along; another thread may not enter the driver again for long, so it writes
    // now.
    if (!state.readsAgain && !state.out.empty()) writeNow(state.out);
    if (replier != nullptr && wait.replier != static_cast<uid_t>(-1)) *replier = wait.replier;
    return status;
}

// Works in two passes: the first only checks, the second starts a send for each local object. On
// success the ids in `*sent` are the caller's to end with finishSends(), once the driver has taken
// the transaction. On failure none are left to end. The transaction relies on state.wire, so no
// other parcel may be encoded on this thread before it is written.
binder_status_t KernelTransport::encodeParcel(ThreadState& state, const AParcel& parcel,
                                              std::vector<binder_uintptr_t>* sent,
                                              binder_transaction_data* transaction) noexcept {
    const size_t count = parcel.objectCount();
    const AParcel::Object* objects = parcel.objects();
    std::vector<OutgoingObject> outgoing;
    if (count > 0) {
        // Checked before any is counted, so a refused parcel changes nothing.
        for (size_t i = 0; i < count; ++i) {
            AIBinder* binder = objects[i].binder;
            if (RemoteBinder* remote = binder->asRemote()) {
                // Handle 0 is reached without a reference of this process's,
                // which the driver needs to translate a handle.
                if (&remote->transport() != this || remote->handle() == 0) {
                    return STATUS_INVALID_OPERATION;
                }
            } else if (binder->asLocal() == nullptr) {
                return STATUS_INVALID_OPERATION;
            }
        }
        // Reserved up front so that the push_backs below cannot throw: in a noexcept function that
        // would end the process.
        try {
            outgoing.reserve(count);
            sent->reserve(count);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        AIBinder* binder = objects[i].binder;
        OutgoingObject object;
        object.markerOffset = objects[i].offset;
        object.stability = binder->stability();
        if (RemoteBinder* remote = binder->asRemote()) {
            object.object.hdr.type = BINDER_TYPE_HANDLE;
            object.object.handle = remote->handle();
        } else {
            const binder_uintptr_t id = exports_.startSend(binder);
            // Ends what earlier rounds started: if the third of three local objects fails, the two
            // ids already in `*sent` are finished here.
            if (id == 0) {
                finishSends(*sent);
                sent->clear();
                return STATUS_NO_MEMORY;
            }
            sent->push_back(id);
            object.object.hdr.type = BINDER_TYPE_BINDER;
            // The driver gets the id as both pointer and cookie. It brings the pair back when the
            // object is called or comes home, and exports_.find() looks it up.
            object.object.binder = id;
            object.object.cookie = id;
        }
        outgoing.push_back(object);
    }
    const binder_status_t status =
            encodeWire(parcel.data(), parcel.dataSize(), outgoing, &state.wire, transaction);
    if (status != STATUS_OK) {
        finishSends(*sent);
        sent->clear();
    }
    return status;
}

void KernelTransport::finishSends(const std::vector<binder_uintptr_t>& sent) noexcept {
    if (sent.empty()) return;
    std::vector<ExportedObjects::Released> released;
    exports_.sendDone(sent, &released);
    // `released` goes here, outside every lock.
}

// The one loop behind every wait. It handles what is left of the last read before reading more,
// and a single writeRead() both sends the queued commands and fetches new returns. kReply and
// kComplete end when handleReturn() sets `done`, kDrain ends after one read, and kServe goes on
// even through errors.
binder_status_t KernelTransport::runUntil(ThreadState& state, Wait& wait) noexcept {
    bool readOnce = false;
    while (!wait.done) {
        if (state.inPosition >= state.inSize) {
            // Checked only when the buffer is used up, so everything the one read brought is
            // handled before the drain ends.
            if (wait.goal == Goal::kDrain && readOnce) return STATUS_OK;
            state.inPosition = 0;
            state.inSize = 0;
            size_t got = 0;
            const binder_status_t status =
                    device_->writeRead(state.out, state.in, sizeof state.in, &got);
            readOnce = true;
            if (status != STATUS_OK) {
                // What the driver did not take would point at buffers that
                // are gone by the next write.
                state.out.clear();
                // A waiting caller gets the error. A serving thread has nobody to tell, so it
                // logs, pauses and tries again.
                if (wait.goal != Goal::kServe) return status;
                logTransport("binder device %s: a serving thread's read failed (status %d)",
                             device_->path().c_str(), status);
                std::this_thread::sleep_for(kServeRetryPause);
                continue;
            }
            state.inSize = got;
            continue;
        }
        ReturnReader reader(state.in + state.inPosition, state.inSize - state.inPosition);
        DriverReturn entry;
        if (reader.next(&entry) != ReadOutcome::kReturn) {
            logTransport("binder device %s: unreadable returns from the driver: %s",
                         device_->path().c_str(),
                         reader.malformedReason() ? reader.malformedReason() : "empty");
            // After a malformed return the start of the next one is unknown, so the rest of this
            // read is dropped. The awaited answer may have been in it, which is why the two
            // awaiting goals fail instead of reading again and perhaps blocking for good.
            state.inPosition = state.inSize;
            if (wait.goal == Goal::kReply || wait.goal == Goal::kComplete) {
                return STATUS_FAILED_TRANSACTION;
            }
            continue;
        }
        // Moved on before the handler runs, since a nested runUntil() continues from here and
        // would otherwise handle the same return again. reader.position() counts from the old
        // inPosition: after a 4-byte BR_NOOP at offset 0, the next return is read from offset 4.
        state.inPosition += reader.position();
        handleReturn(state, entry, wait);
    }
    return wait.status;
}

// Handles one return for whichever wait is running. Only completions, replies and errors can end a
// wait; transactions, reference counts and death notices are dealt with on the side and leave it
// going.
void KernelTransport::handleReturn(ThreadState& state, const DriverReturn& entry,
                                   Wait& wait) noexcept {
    const bool awaiting = wait.goal == Goal::kReply || wait.goal == Goal::kComplete;
    switch (entry.code) {
        case BR_NOOP:
        case BR_OK:
        case BR_FINISHED:
        case BR_ACQUIRE_RESULT:
        case BR_ATTEMPT_ACQUIRE:
        case BR_CLEAR_DEATH_NOTIFICATION_DONE:
            return;
        case BR_ONEWAY_SPAM_SUSPECT:
            // exchange() lets the first report through and silences the later ones for the life of
            // this transport.
            if (!spamReported_.exchange(true)) {
                logTransport(
                        "binder device %s: the driver suspects this process of flooding a "
                        "service with one-way calls",
                        device_->path().c_str());
            }
            return;
        case BR_TRANSACTION_COMPLETE:
            // For a two-way call this only says that the driver took the transaction, so kReply
            // goes on waiting for BR_REPLY.
            if (wait.goal == Goal::kComplete) wait.done = true;
            return;
        case BR_REPLY:
            onReply(state, entry.transaction, wait);
            return;
        case BR_ERROR:
        case BR_DEAD_REPLY:
        case BR_FAILED_REPLY:
        case BR_FROZEN_REPLY:
            // A serving or draining loop has no call of its own that the error could belong to, so
            // it passes over it.
            if (awaiting) {
                wait.status = statusForErrorReturn(entry.code);
                wait.done = true;
            }
            return;
        case BR_TRANSACTION:
            // May come while this thread waits for a reply, as when the called process calls back
            // into this one. The outer wait resumes once the nested call has been handled.
            serveTransaction(state, entry.transaction);
            return;
        case BR_TRANSACTION_SEC_CTX:
            serveTransaction(state, entry.secureTransaction.transaction_data);
            return;
        case BR_INCREFS:
            if (!exports_.addWeak(entry.object.ptr, entry.object.cookie)) {
                logTransport(
                        "binder device %s: the driver counts a node this process never "
                        "exported",
                        device_->path().c_str());
            }
            // Acknowledged in any case: the driver waits for it.
            state.out.increfsDone(entry.object.ptr, entry.object.cookie);
            return;
        case BR_ACQUIRE:
            if (!exports_.addStrong(entry.object.ptr, entry.object.cookie)) {
                logTransport(
                        "binder device %s: the driver counts a node this process never "
                        "exported",
                        device_->path().c_str());
            }
            state.out.acquireDone(entry.object.ptr, entry.object.cookie);
            return;
        case BR_RELEASE: {
            // Takes over what the drop lets go of, so that it is destroyed after dropStrong() has
            // returned and not inside it. BR_DECREFS does the same.
            ExportedObjects::Released released;
            (void)exports_.dropStrong(entry.object.ptr, entry.object.cookie, &released);
            return;
        }
        case BR_DECREFS: {
            ExportedObjects::Released released;
            (void)exports_.dropWeak(entry.object.ptr, entry.object.cookie, &released);
            return;
        }
        case BR_SPAWN_LOOPER:
            spawnLooper();
            return;
        case BR_DEAD_BINDER:
            onDeadBinder(entry.cookie);
            state.out.deadBinderDone(entry.cookie);
            return;
        // The reader has already stepped past an unknown code, so the returns behind it are still
        // handled.
        default:
            return;
    }
}

// Fills the parcel with the data first, then attaches a binder at each object's marker. After a
// failure it may hold only some of its binders: onReply() then clears it, and serveTransaction()
// does not dispatch it.
binder_status_t KernelTransport::fillParcel(const IncomingWire& wire, AParcel* parcel) noexcept {
    if (binder_status_t status = parcel->setData(wire.data, wire.size); status != STATUS_OK) {
        return status;
    }
    for (size_t i = 0; i < wire.objectCount; ++i) {
        const IncomingObject object = wire.objectAt(i);
        Sp<AIBinder> binder;
        if (object.object.hdr.type == BINDER_TYPE_HANDLE) {
            binder = importHandle(object.object.handle, object.stability);
            if (!binder) return STATUS_NO_MEMORY;
        } else {
            // One of ours come home: only a node this process exported.
            binder = exports_.find(object.object.binder, object.object.cookie);
            if (!binder) return STATUS_BAD_VALUE;
        }
        if (binder_status_t status = parcel->attachBinder(object.markerOffset, binder.get());
            status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

void KernelTransport::onReply(ThreadState& state, const binder_transaction_data& transaction,
                              Wait& wait) noexcept {
    ReceivedTransaction received;
    const ReceivedCheck check =
            checkReceivedTransaction(transaction, device_->receiveMapping(), &received);
    // Set up before `check` is looked at, so a refused or unexpected reply gives its buffer back
    // as well.
    BufferReturn giveBack(state.out, received.buffer);
    if (wait.goal != Goal::kReply) {
        logTransport("binder device %s: a reply nobody waits for", device_->path().c_str());
        return;
    }
    wait.done = true;
    // Recorded ahead of the checks, so the caller learns who answered even when the reply is
    // refused.
    wait.replier = transaction.sender_euid;
    if (check != ReceivedCheck::kOk) {
        logTransport("binder device %s: refused a reply: %s", device_->path().c_str(),
                     receivedCheckName(check));
        wait.status = STATUS_BAD_VALUE;
        return;
    }
    IncomingWire wire;
    if (const WireCheck wireCheck = decodeWire(received, transaction.flags, &wire);
        wireCheck != WireCheck::kOk) {
        logTransport("binder device %s: refused a reply: %s", device_->path().c_str(),
                     wireCheckName(wireCheck));
        wait.status = STATUS_BAD_VALUE;
        return;
    }
    // The other side answered with a status in place of a parcel, so `wait.reply` stays as the
    // caller passed it.
    if (wire.status != STATUS_OK) {
        wait.status = wire.status;
        return;
    }
    // With no parcel to fill, the reply's handles are not imported and no proxies are made for a
    // result nobody takes.
    if (wait.reply == nullptr) return;
    wait.status = fillParcel(wire, wait.reply);
    if (wait.status != STATUS_OK) wait.reply->clear();
}

// Runs one incoming call: check the buffer, find the target, decode, fill the request, dispatch.
// Each step runs only while `status` is still STATUS_OK, and the first failure becomes the reply,
// so a two-way caller gets an answer either way. The status of a one-way call goes nowhere, as its
// caller does not wait.
void KernelTransport::serveTransaction(ThreadState& state,
                                       const binder_transaction_data& transaction) noexcept {
    const bool oneWay = (transaction.flags & TF_ONE_WAY) != 0;
    const bool clearBuffer = (transaction.flags & TF_CLEAR_BUF) != 0;
    ReceivedTransaction received;
    const ReceivedCheck check =
            checkReceivedTransaction(transaction, device_->receiveMapping(), &received);
    BufferReturn giveBack(state.out, received.buffer);
    AParcel request;
    AParcel reply;
    if (clearBuffer) {
        request.markSensitive();
        reply.markSensitive();
    }
    binder_status_t status = STATUS_OK;
    Sp<AIBinder> target;
    if (check != ReceivedCheck::kOk) {
        logTransport("binder device %s: refused a transaction: %s", device_->path().c_str(),
                     receivedCheckName(check));
        status = STATUS_BAD_VALUE;
    } else {
        // The driver's values are looked up and not used as pointers, so a pair that exports_ does
        // not know ends in STATUS_DEAD_OBJECT.
        target = exports_.find(transaction.target.ptr, transaction.cookie);
        if (!target || target->asLocal() == nullptr) status = STATUS_DEAD_OBJECT;
    }
    if (status == STATUS_OK) {
        IncomingWire wire;
        // Only a reply may carry a bare status, so that bit is masked out and cannot make a
        // request decode as one.
        const WireCheck wireCheck =
                decodeWire(received, transaction.flags & ~TF_STATUS_CODE, &wire);
        if (wireCheck != WireCheck::kOk) {
            logTransport("binder device %s: refused a transaction from pid %d: %s",
                         device_->path().c_str(), transaction.sender_pid, wireCheckName(wireCheck));
            status = STATUS_BAD_VALUE;
        } else {
            status = fillParcel(wire, &request);
        }
    }
    if (status == STATUS_OK) {
        binder_flags_t flags = 0;
        if (oneWay) flags |= FLAG_ONEWAY;
        if (clearBuffer) flags |= FLAG_CLEAR_BUF;
        const CallingIdentity caller{static_cast<uid_t>(transaction.sender_euid),
                                     static_cast<pid_t>(transaction.sender_pid)};
        status = dispatchTransaction(*target->asLocal(), transaction.code, request,
                                     oneWay ? nullptr : &reply, flags, caller);
    }
    // Only now: the driver holds back the next one-way call to the same
    // object until this buffer is back, which keeps them in order.
    giveBack.giveBack();
    // Let go before the reply is sent, so this thread does not hold the object while it is in the
    // driver, where it may serve another call.
    target.reset();
    if (!oneWay) sendReply(state, status, reply, transaction.flags & TF_CLEAR_BUF);
}

// Sends the parcel, or a bare status if the call or the encoding failed: a reply holding another
// transport's proxy reaches the caller as STATUS_INVALID_OPERATION. It then waits for the driver's
// completion, because the data and the ids in `sent` must last until the reply has been taken.
void KernelTransport::sendReply(ThreadState& state, binder_status_t status, const AParcel& reply,
                                uint32_t flags) noexcept {
    binder_transaction_data transaction{};
    transaction.flags = flags;
    std::vector<binder_uintptr_t> sent;
    if (status == STATUS_OK) status = encodeParcel(state, reply, &sent, &transaction);
    // A named local because encodeStatusReply() takes its address; it stays in place until
    // runUntil() has returned.
    const int32_t statusWord = status;
    if (status != STATUS_OK) encodeStatusReply(&statusWord, &transaction);
    state.out.reply(transaction);
    Wait wait{Goal::kComplete};
    if (binder_status_t sentStatus = runUntil(state, wait); sentStatus != STATUS_OK) {
        logTransport("binder device %s: a reply could not be sent (status %d)",
                     device_->path().c_str(), sentStatus);
    }
    finishSends(sent);
}

// Returns the proxy for a handle, making one if none is alive. Each proxy made is one generation
// of the handle's entry and takes its own weak and strong reference from the driver, which
// releaseHandle() later gives back.
Sp<AIBinder> KernelTransport::importHandle(uint32_t handle, Stability stability) noexcept {
    if (handle == 0) return contextManager();
    // Declared outside the locked block, so the old weak reference is let go after importLock_ is
    // free again.
    Wp<RemoteBinder> replaced;
    Sp<RemoteBinder> made;
    CommandWriter commands;
    bool dead = false;
    {
        std::lock_guard<std::mutex> guard(importLock_);
        try {
            ImportedHandle& imported = imports_[handle];
            // A handle that arrives twice gives the same proxy and takes no further references.
            // `stability` then has no effect, as it is used only when a proxy is made.
            if (Sp<RemoteBinder> live = imported.binder.promote()) return live;
            made = RemoteBinder::make(shared_from_this(), handle, stability);
            if (!made) {
                // Removes the entry that operator[] has just added. One that already has
                // generations must stay, since older proxies have still to release theirs.
                if (imported.generations == 0) imports_.erase(handle);
                return nullptr;
            }
            const bool first = imported.generations == 0;
            if (first) {
                imported.deathCookie = nextDeathCookie_++;
                deathCookies_.emplace(imported.deathCookie, handle);
            }
            ++imported.generations;
            replaced = std::move(imported.binder);
            imported.binder = Wp<RemoteBinder>(made.get());
            dead = imported.dead;
            // Taken before the buffer that brought the handle goes back, so
            // the driver's reference never drops to none in between.
            commands.increfs(handle);
            commands.acquire(handle);
            if (first) commands.requestDeathNotification(handle, imported.deathCookie);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    writeNow(commands);
    // The driver is asked for a death notice only with the first generation. A proxy made after
    // that notice arrived would not hear of it, so it is told here, with the lock released.
    if (dead) made->onTransportDead();
    return made;
}

// Shares one proxy for handle 0 as long as somebody holds it. No driver reference is taken and no
// death notice asked for, so releaseHandle() has nothing to give back for it.
Sp<AIBinder> KernelTransport::contextManager() noexcept {
    Wp<RemoteBinder> replaced;
    std::lock_guard<std::mutex> guard(importLock_);
    if (Sp<RemoteBinder> live = contextManager_.promote()) return live;
    try {
        Sp<RemoteBinder> made = RemoteBinder::make(shared_from_this(), 0, Stability::kLocal);
        if (!made) return nullptr;
        replaced = std::move(contextManager_);
        contextManager_ = Wp<RemoteBinder>(made.get());
        return made;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void KernelTransport::releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept {
    Wp<RemoteBinder> stale;
    CommandWriter commands;
    {
        std::lock_guard<std::mutex> guard(importLock_);
        if (handle == 0) {
            // A newer proxy may have taken the slot already, so it is emptied only if it still
            // refers to the one being released.
            if (contextManager_.unsafeGet() == &binder) stale = std::move(contextManager_);
            return;
        }
        auto found = imports_.find(handle);
        // A release without a matching import would bring the count below zero, so it is treated
        // as fatal.
        if (found == imports_.end() || found->second.generations == 0) {
            fatal("binder runtime: a released handle has no references");
        }
        ImportedHandle& imported = found->second;
        if (imported.binder.unsafeGet() == &binder) stale = std::move(imported.binder);
        // Two generations arise when a handle arrives again after its proxy lost its last strong
        // reference but before that proxy got here. The count then goes from 2 to 1 and the entry
        // stays for the newer proxy; the second release brings it to 0 and removes it.
        if (--imported.generations == 0) {
            // Cleared while the reference still exists, as the driver needs.
            commands.clearDeathNotification(handle, imported.deathCookie);
            deathCookies_.erase(imported.deathCookie);
            imports_.erase(found);
        }
        commands.release(handle);
        commands.decrefs(handle);
    }
    writeNow(commands);
}

void KernelTransport::onDeadBinder(binder_uintptr_t cookie) noexcept {
    Sp<RemoteBinder> dead;
    {
        std::lock_guard<std::mutex> guard(importLock_);
        auto known = deathCookies_.find(cookie);
        // A notice for a handle released meanwhile only needs its answer.
        if (known == deathCookies_.end()) return;
        auto found = imports_.find(known->second);
        if (found == imports_.end()) return;
        // Kept in the entry for proxies made later; the current one, if still alive, is told
        // below.
        found->second.dead = true;
        dead = found->second.binder.promote();
    }
    // Called with importLock_ released: the mutex is not recursive, so importHandle() or
    // releaseHandle() reached from here would block on it.
    if (dead) dead->onTransportDead();
}

binder_status_t KernelTransport::becomeContextManager(const Sp<AIBinder>& root) noexcept {
    if (!root || root->asLocal() == nullptr) return STATUS_BAD_VALUE;
    // Set before the driver is told, because calls to the context manager can arrive as soon as it
    // agrees, and they need a target.
    if (!exports_.setContextManager(root.get())) return STATUS_NO_MEMORY;
    return device_->becomeContextManager();
}

void KernelTransport::setStarvedHook(ServingThreads::StarvedHook hook, void* cookie) noexcept {
    // Stored before the hook: the release store below pairs with the acquire load in
    // spawnLooper(), so a thread that sees the hook also sees its cookie.
    starvedCookie_.store(cookie, std::memory_order_relaxed);
    starvedHook_.store(hook, std::memory_order_release);
}

// For a pool of 4 the driver may ask for 3 more; 0 and 1 both give 0, so the subtraction cannot
// wrap. A failure is only logged.
void KernelTransport::poolStarted(uint32_t count) noexcept {
    // The pool's first thread enters the loop on its own; the driver may ask
    // for the rest.
    const uint32_t asked = count > 0 ? count - 1 : 0;
    if (binder_status_t status = device_->setMaxThreads(asked); status != STATUS_OK) {
        logTransport("binder device %s: BINDER_SET_MAX_THREADS %u failed (status %d)",
                     device_->path().c_str(), asked, status);
    }
}

void KernelTransport::spawnLooper() noexcept {
    const ServingThreads::StarvedHook hook = starvedHook_.load(std::memory_order_acquire);
    // Counted before the hook runs, since the thread it starts may reach serve() before the hook
    // returns and must find the request there. It is taken back if there is no hook or the hook
    // declines.
    spawnsAsked_.fetch_add(1, std::memory_order_acq_rel);
    if (hook == nullptr || !hook(starvedCookie_.load(std::memory_order_relaxed))) {
        spawnsAsked_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void KernelTransport::serve(ServingRole role) noexcept {
    ThreadState& state = threadState();
    const bool entered = state.looper;
    state.looper = true;
    state.readsAgain = true;
    bool answersSpawn = false;
    if (role == ServingRole::kPoolThread) {
        // Claims one request if there is any. A failed exchange reloads `asked`, so with one
        // request and two arriving pool threads, one takes it from 1 to 0 and the other sees 0 and
        // enters on its own.
        uint32_t asked = spawnsAsked_.load(std::memory_order_acquire);
        while (asked > 0 &&
               !spawnsAsked_.compare_exchange_weak(asked, asked - 1, std::memory_order_acq_rel)) {
        }
        answersSpawn = asked > 0;
    }
    // The driver counts the threads it asked for apart from those that came
    // on their own, and refuses a registration it did not ask for.
    if (answersSpawn) {
        state.out.registerLooper();
    } else if (!entered) {
        // A thread that setupPolling() has already announced is not announced a second time.
        state.out.enterLooper();
    }
    Wait wait{Goal::kServe};
    for (;;)
        (void)runUntil(state, wait);
}

bool KernelTransport::setupPolling(int* fd) noexcept {
    ThreadState& state = threadState();
    if (!state.looper) {
        state.looper = true;
        state.out.enterLooper();
        // Written at once, because this thread may not read until servePending(), and the driver
        // should know it as a looper before its descriptor is polled.
        writeNow(state.out);
    }
    *fd = device_->fd();
    return true;
}

bool KernelTransport::servePending() noexcept {
    ThreadState& state = threadState();
    // Refuses a thread that has not entered the loop through setupPolling() or serve() on this
    // transport.
    if (!state.looper) return false;
    Wait wait{Goal::kDrain};
    (void)runUntil(state, wait);
    // A polling thread may not read again for long: what it owes the
    // driver (buffers, acknowledgements) goes now.
    if (!state.out.empty()) writeNow(state.out);
    return true;
}

}  // namespace binder_host::kernel
