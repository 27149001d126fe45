/*
 * Implements one binder class whose calls probe a transport, together with the client helpers that
 * make those calls. A request built by call or callWithPadding reaches onTransact on a serving
 * thread, which picks the handler by code, reads the arguments in the order they were written and
 * fills the reply. Handlers that remember something share a single process-wide state, whichever
 * binder object was called, and guard it with its mutex. Those that wait for other calls do so on
 * its one condition variable. runService publishes such a binder and serves it from a thread pool.
 */
#include "TestService.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace binder_host::testing {
namespace {

// `lock` guards every other field. `held` and `own` are each null or one strong reference owned by
// this state. `changed` serves waiters with different conditions, so it is signalled with
// notify_all: waking just one could pick a thread whose condition is still false.
struct ServiceState {
    std::mutex lock;
    std::condition_variable changed;
    AIBinder* held = nullptr;
    AIBinder* own = nullptr;
    std::vector<int32_t> records;
    // `active` counts the kRecord handlers running now, and `mostActive` keeps the highest value
    // it reached.
    int active = 0;
    int mostActive = 0;
    // `unblocks` and `gateOpenings` only grow. A waiter remembers the value it found and leaves
    // when it differs, so no flag has to be cleared between rounds.
    uint64_t unblocks = 0;
    int blocked = 0;
    int notedCallers = 0;
    int atGate = 0;
    uint64_t gateOpenings = 0;
    uid_t notedUid = 0;
    pid_t notedPid = 0;
};

// The state is never deleted, so a pool thread still serving while the process exits finds it
// intact.
ServiceState& state() {
    static ServiceState* s = new ServiceState;
    return *s;
}

// Atomic because a test stores the action on one thread while kDie loads it on a serving thread.
// Null selects the default.
std::atomic<void (*)()>& dieAction() {
    static std::atomic<void (*)()> action{nullptr};
    return action;
}

binder_status_t writeInts(AParcel* out, std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
        if (binder_status_t status = AParcel_writeInt32(out, v); status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

// kPingPong: with depth 0 the answer is this thread's id; otherwise this
// handler calls kPingPong(self, depth - 1) on `other` and answers its own id
// followed by the ids that call answered. A chain across two processes thus
// shows which thread served each level.
binder_status_t pingPong(AIBinder* self, const AParcel* in, AParcel* out) {
    AIBinder* other = nullptr;
    int32_t depth = 0;
    if (binder_status_t s = AParcel_readStrongBinder(in, &other); s != STATUS_OK) return s;
    if (binder_status_t s = AParcel_readInt32(in, &depth); s != STATUS_OK) return s;
    // Its own id goes out before the nested call is made, so the finished reply lists the ids from
    // the outermost level inwards.
    binder_status_t status = AParcel_writeInt32(out, threadId());
    if (status == STATUS_OK && depth > 0 && other != nullptr) {
        AParcel* reply = nullptr;
        // A proxy that has just arrived has no class yet, and the nested call needs one.
        if (!AIBinder_associateClass(other, testClass())) {
            status = STATUS_BAD_TYPE;
        } else {
            // Passing `self` lets the other side call back here, so the chain alternates between
            // the two objects until depth reaches 0.
            status = call(other, kPingPong, {depth - 1}, {self}, &reply);
        }
        int32_t count = 0;
        if (status == STATUS_OK) status = AParcel_readInt32(reply, &count);
        // Status is tested before each read, so a failed nested call copies no ids.
        for (int32_t i = 0; status == STATUS_OK && i < count; ++i) {
            int32_t id = 0;
            status = AParcel_readInt32(reply, &id);
            if (status == STATUS_OK) status = AParcel_writeInt32(out, id);
        }
        AParcel_delete(reply);
    }
    AIBinder_decStrong(other);
    return status;
}

// Several threads may run this at once, so `s` is touched only under its lock. A status other than
// STATUS_OK goes back to the caller as the result of the transaction.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    ServiceState& s = state();
    switch (code) {
        case kEcho: {
            int32_t value = 0;
            if (binder_status_t st = AParcel_readInt32(in, &value); st != STATUS_OK) return st;
            return AParcel_writeInt32(out, value);
        }
        case kWhoCalls:
            return writeInts(out, {static_cast<int32_t>(AIBinder_getCallingUid()),
                                   static_cast<int32_t>(AIBinder_getCallingPid()),
                                   static_cast<int32_t>(getpid())});
        case kHold: {
            AIBinder* held = nullptr;
            if (binder_status_t st = AParcel_readStrongBinder(in, &held); st != STATUS_OK) {
                return st;
            }
            // The reference that came with the parcel moves into `s.held`. The old one is dropped
            // after the lock is released, because losing the last reference can set off further
            // work that should not run under it.
            AIBinder* old;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                old = s.held;
                s.held = held;
            }
            AIBinder_decStrong(old);
            return STATUS_OK;
        }
        case kGiveHeld: {
            std::lock_guard<std::mutex> guard(s.lock);
            // Written under the lock, so that a kHold on another thread cannot release the binder
            // in the meantime.
            return AParcel_writeStrongBinder(out, s.held);
        }
        case kGiveOwn: {
            std::lock_guard<std::mutex> guard(s.lock);
            // Created on first use and then kept, so repeated calls answer the same object until
            // resetTestServiceState drops it.
            if (s.own == nullptr) s.own = newTestBinder();
            return AParcel_writeStrongBinder(out, s.own);
        }
        case kIsOwn: {
            AIBinder* given = nullptr;
            if (binder_status_t st = AParcel_readStrongBinder(in, &given); st != STATUS_OK) {
                return st;
            }
            bool same;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                // Without the null check, a null binder sent before kGiveOwn had created anything
                // would equal the null `s.own` and be answered with 1.
                same = given != nullptr && given == s.own && !AIBinder_isRemote(given);
            }
            AIBinder_decStrong(given);
            return AParcel_writeInt32(out, same ? 1 : 0);
        }
        case kPingPong: {
            // The reply starts with the number of ids, patched at the end.
            const int32_t start = AParcel_getDataPosition(out);
            if (binder_status_t st = AParcel_writeInt32(out, 0); st != STATUS_OK) return st;
            if (binder_status_t st = pingPong(binder, in, out); st != STATUS_OK) return st;
            const int32_t end = AParcel_getDataPosition(out);
            AParcel_setDataPosition(out, start);
            // The placeholder is not an id, hence the minus one. With start 0 and four ids, end is
            // 20 and (20 - 0) / 4 - 1 gives 4.
            AParcel_writeInt32(out, (end - start) / 4 - 1);
            return AParcel_setDataPosition(out, end);
        }
        case kRecord: {
            int32_t sequence = 0;
            if (binder_status_t st = AParcel_readInt32(in, &sequence); st != STATUS_OK) return st;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                // Two overlapping handlers raise `active` to 2, and `mostActive` keeps that after
                // both have finished; handlers that run one by one leave it at 1. The lock is
                // released before the pause, as holding it would prevent the very overlap being
                // measured.
                s.mostActive = std::max(s.mostActive, ++s.active);
            }
            // Long enough for a second handler to overlap, were it allowed to.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            std::lock_guard<std::mutex> guard(s.lock);
            --s.active;
            // Appended after the pause, so the list shows the order of completion, which matches
            // arrival only if handlers do not overlap.
            s.records.push_back(sequence);
            s.changed.notify_all();
            return STATUS_OK;
        }
        case kRecords: {
            int32_t expected = 0;
            if (binder_status_t st = AParcel_readInt32(in, &expected); st != STATUS_OK) return st;
            std::unique_lock<std::mutex> lock(s.lock);
            // The records come from one-way calls that may still be under way. After 20 seconds
            // the answer is whatever has arrived, so the caller has to check the count: records 5
            // and 6, served singly, give 2, 5, 6, 1.
            s.changed.wait_for(lock, std::chrono::seconds(20),
                               [&] { return s.records.size() >= static_cast<size_t>(expected); });
            binder_status_t st = AParcel_writeInt32(out, static_cast<int32_t>(s.records.size()));
            for (int32_t r : s.records) {
                if (st == STATUS_OK) st = AParcel_writeInt32(out, r);
            }
            if (st == STATUS_OK) st = AParcel_writeInt32(out, s.mostActive);
            return st;
        }
        case kBlock: {
            std::unique_lock<std::mutex> lock(s.lock);
            // Only a kUnblock that comes after this point ends the wait; an earlier one is not
            // remembered. Entering at 4, the call leaves once the counter is 5.
            const uint64_t entered = s.unblocks;
            ++s.blocked;
            s.changed.notify_all();
            // Bounded, so that a failing test cannot leave a process behind.
            s.changed.wait_for(lock, std::chrono::seconds(30),
                               [&] { return s.unblocks != entered; });
            --s.blocked;
            return STATUS_OK;
        }
        case kUnblock: {
            std::lock_guard<std::mutex> guard(s.lock);
            ++s.unblocks;
            s.changed.notify_all();
            return STATUS_OK;
        }
        case kBlockedNow: {
            std::lock_guard<std::mutex> guard(s.lock);
            // A kBlock handler raises this count and starts waiting without giving up the lock in
            // between, so a caller that sees 1 here knows that its next kUnblock will release that
            // handler.
            return AParcel_writeInt32(out, s.blocked);
        }
        case kDie:
            // An installed action may return, and the call then succeeds. Otherwise SIGKILL, which
            // cannot be caught, ends the process, and the pause keeps this thread from replying
            // first.
            if (void (*die)() = dieAction().load()) {
                die();
                return STATUS_OK;
            }
            ::kill(::getpid(), SIGKILL);
            ::pause();
            return STATUS_OK;
        case kBigReply: {
            int32_t size = 0;
            if (binder_status_t st = AParcel_readInt32(in, &size); st != STATUS_OK) return st;
            // A negative size becomes an empty array; converted directly, -1 would turn into an
            // enormous length.
            std::vector<int8_t> bytes(static_cast<size_t>(std::max(size, 0)), 7);
            return AParcel_writeByteArray(out, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        case kSendOn: {
            AIBinder* target = nullptr;
            AIBinder* payload = nullptr;
            binder_status_t st = AParcel_readStrongBinder(in, &target);
            if (st == STATUS_OK) st = AParcel_readStrongBinder(in, &payload);
            if (st == STATUS_OK && !AIBinder_associateClass(target, testClass())) {
                st = STATUS_BAD_TYPE;
            }
            binder_status_t sent = st == STATUS_OK ? call(target, kHold, {}, {payload}) : st;
            AIBinder_decStrong(target);
            AIBinder_decStrong(payload);
            // The outcome of the onward call travels as data, so the caller can tell it from a
            // failure of kSendOn itself.
            return AParcel_writeInt32(out, sent);
        }
        case kNoteCaller: {
            std::lock_guard<std::mutex> guard(s.lock);
            ++s.notedCallers;
            // The calling identity belongs to the transaction this thread is serving, so it has to
            // be read here and stored for kNotedCaller, which runs in a transaction of its own.
            s.notedUid = AIBinder_getCallingUid();
            s.notedPid = AIBinder_getCallingPid();
            s.changed.notify_all();
            return STATUS_OK;
        }
        case kNotedCaller: {
            std::unique_lock<std::mutex> lock(s.lock);
            // The noted call is one-way and may arrive after this one. If none comes within 20
            // seconds, the count in the answer is 0.
            s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.notedCallers > 0; });
            return writeInts(out, {s.notedCallers, static_cast<int32_t>(s.notedUid),
                                   static_cast<int32_t>(s.notedPid)});
        }
        case kGate: {
            int32_t count = 0;
            int32_t millis = 0;
            if (binder_status_t st = AParcel_readInt32(in, &count); st != STATUS_OK) return st;
            if (binder_status_t st = AParcel_readInt32(in, &millis); st != STATUS_OK) return st;
            std::unique_lock<std::mutex> lock(s.lock);
            // With count 2, the first call raises `atGate` to 1 and waits; the second raises it to
            // 2 and opens the gate, and both answer 1. The opener took `entered` before adding to
            // the counter, so its own wait ends at once. A call left alone answers 0 after
            // `millis`.
            const uint64_t entered = s.gateOpenings;
            if (++s.atGate >= count) {
                ++s.gateOpenings;
                s.changed.notify_all();
            }
            const bool opened = s.changed.wait_for(lock, std::chrono::milliseconds(millis),
                                                   [&] { return s.gateOpenings != entered; });
            --s.atGate;
            return AParcel_writeInt32(out, opened ? 1 : 0);
        }
        case kRequestSize:
            // The size covers the whole request, token included, however much of it has been read.
            return AParcel_writeInt32(out, AParcel_getDataSize(in));
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// The creation argument becomes the object's user data. newTestBinder passes null, so there is
// nothing for onDestroy to free.
void* onCreate(void* args) {
    return args;
}
void onDestroy(void*) {}

}  // namespace

// Both references are taken out under the lock and dropped after it. Raising `unblocks` frees
// waiting kBlock handlers, which lower `blocked` themselves on the way out. `active` is set to
// zero outright, so no kRecord handler may be running at this point.
void resetTestServiceState() {
    ServiceState& s = state();
    AIBinder* held;
    AIBinder* own;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        held = std::exchange(s.held, nullptr);
        own = std::exchange(s.own, nullptr);
        s.records.clear();
        s.active = 0;
        s.mostActive = 0;
        s.notedCallers = 0;
        ++s.unblocks;
        s.changed.notify_all();
    }
    AIBinder_decStrong(held);
    AIBinder_decStrong(own);
}

void setDieAction(void (*die)()) {
    dieAction().store(die);
}

const AIBinder_Class* testClass() {
    // A function-local static is initialized once even when several threads get here together, so
    // local objects and proxies share one class pointer.
    static const AIBinder_Class* clazz =
            AIBinder_Class_define(kDescriptor, onCreate, onDestroy, onTransact);
    return clazz;
}

AIBinder* newTestBinder() {
    return AIBinder_new(testClass(), nullptr);
}

binder_status_t call(AIBinder* binder, transaction_code_t code, const std::vector<int32_t>& ints,
                     const std::vector<AIBinder*>& binders, AParcel** reply, binder_flags_t flags) {
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(binder, &in); s != STATUS_OK) return s;
    // Binders go before ints whatever the order of the arguments in the call, and handlers that
    // take both, such as kPingPong, read them that way.
    for (AIBinder* b : binders) {
        if (binder_status_t s = AParcel_writeStrongBinder(in, b); s != STATUS_OK) {
            // Until AIBinder_transact takes it over, the request belongs to this function, so each
            // early return deletes it.
            AParcel_delete(in);
            return s;
        }
    }
    for (int32_t v : ints) {
        if (binder_status_t s = AParcel_writeInt32(in, v); s != STATUS_OK) {
            AParcel_delete(in);
            return s;
        }
    }
    AParcel* out = nullptr;
    const binder_status_t status = AIBinder_transact(binder, code, &in, &out, flags);
    if (reply != nullptr) {
        *reply = out;
    } else {
        AParcel_delete(out);
    }
    return status;
}

binder_status_t callWithPadding(AIBinder* binder, transaction_code_t code, int32_t value,
                                size_t padding, AParcel** reply, binder_flags_t flags) {
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(binder, &in); s != STATUS_OK) return s;
    const std::vector<int8_t> bytes(padding, 3);
    binder_status_t status = AParcel_writeInt32(in, value);
    if (status == STATUS_OK) {
        // The array brings its own 4-byte count. A padding of 3072 thus adds 4 + 4 + 3072 = 3080
        // bytes to the token.
        status = AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    if (status != STATUS_OK) {
        AParcel_delete(in);
        return status;
    }
    AParcel* out = nullptr;
    status = AIBinder_transact(binder, code, &in, &out, flags);
    if (reply != nullptr) {
        *reply = out;
    } else {
        AParcel_delete(out);
    }
    return status;
}

int32_t readInt(const AParcel* parcel) {
    int32_t value = 0;
    // EXPECT_EQ records the failure but does not stop the test, so the caller goes on with 0. Each
    // successful read moves the parcel forward, and repeated calls walk through a reply.
    EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_OK);
    return value;
}

// The caller owns the strong reference it gets, and null is a valid result when a null binder was
// written.
AIBinder* readBinder(const AParcel* parcel) {
    AIBinder* binder = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(parcel, &binder), STATUS_OK);
    return binder;
}

int32_t threadId() {
    return static_cast<int32_t>(::syscall(SYS_gettid));
}

int runService(const std::string& instance, uint32_t threads, bool vintf) {
    AIBinder* binder = newTestBinder();
    // The stability is marked before the binder is handed to the service manager, as it must be
    // settled before the binder leaves the process.
    if (vintf) AIBinder_markVintfStability(binder);
    if (AServiceManager_addService(binder, instance.c_str()) != EX_NONE) return 2;
    // The limit is set before the pool starts. Joining then makes the calling thread serve as
    // well, so this function normally does not return from there.
    ABinderProcess_setThreadPoolMaxThreadCount(threads);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}

}  // namespace binder_host::testing
