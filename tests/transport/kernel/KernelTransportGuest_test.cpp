// The runtime on the kernel transport, end to end between processes on the
// driver: the service manager (its code, in a child), a service and clients
// that use the NDK's C API with BINDER_HOST_TRANSPORT=kernel. Publish and
// look up, refused publications, the manager closed to other users, two-way and one-way calls in
// order, caller uid and pid, pool threads the driver asks for, FLAG_CLEAR_BUF, binders both ways
// with a nested call back into the caller, references released when a client exits, the one-way
// half of the buffer, the listing, and death: the recipient runs, calls fail with
// STATUS_DEAD_OBJECT and the name frees. Needs /dev/binder and root;
// scripts/vm/kernel-binder-vm.sh runs it in a VM. Exits 0 when every check
// passed.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GuestReport.h"
#include "servicemanager/ServiceManager.h"
#include "support/WaitForExit.h"

namespace {

constexpr const char* kDevice = "/dev/binder";
constexpr const char* kServiceName = "guest.kernel.echo";
// Published beside it, never looked up by the client before it changes uid.
constexpr const char* kOtherName = "guest.kernel.other";
// Served by a process that polls the driver's descriptor instead of a pool.
constexpr const char* kPollerName = "guest.kernel.poller";
constexpr const char* kDescriptor = "guest.IKernelEcho";
constexpr const char* kCallbackDescriptor = "guest.IKernelCallback";
constexpr uid_t kClientUid = 4321;
constexpr int kTwoWayCalls = 300;
constexpr int kOneWayCalls = 300;
// Emulation makes everything slow; these bound waits, they time nothing.
constexpr auto kChildLimit = std::chrono::seconds(200);
constexpr auto kPatience = std::chrono::seconds(60);

enum Code : transaction_code_t {
    kEcho = FIRST_CALL_TRANSACTION,  // int32 -> int32, caller uid, caller pid
    kNote,                           // one-way int32 sequence number
    kNotesSeen,                      // -> int32 notes in order, or -1
    kCallBack,                       // binder -> the callback's answer to a call
    kGiveToken,                      // -> a binder of the service's
    kTokenGone,                      // -> int32 1 once every token handed out is released
    kBulk,                           // one-way byte array, checked for size
    kExit,                           // one-way: the service exits
    kRendezvous,                     // int32 n -> 1 once n calls are in at once, 0 on time-out
};

using guest_report::failNow;
using guest_report::passed;
using guest_report::role;

void check(binder_status_t status, const char* what) {
    if (status != STATUS_OK) failNow("%s: status %d", what, status);
}

// ---- The service. ----

std::atomic<int32_t> gNotes{0};
std::atomic<bool> gNotesInOrder{true};
std::atomic<int32_t> gTokensAlive{0};

std::mutex gRendezvousLock;
std::condition_variable gRendezvousChanged;
int32_t gInside = 0;

void* tokenCreate(void*) {
    gTokensAlive.fetch_add(1);
    return nullptr;
}
void tokenDestroy(void*) {
    gTokensAlive.fetch_sub(1);
}
binder_status_t tokenTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
    return AParcel_writeInt32(out, 77);
}

AIBinder_Class* tokenClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define("guest.IToken", tokenCreate, tokenDestroy, tokenTransact);
    return clazz;
}

AIBinder_Class* callbackClass();

binder_status_t serviceTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                AParcel* out) {
    switch (code) {
        case kEcho: {
            int32_t value = 0;
            if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK)
                return status;
            AParcel_writeInt32(out, value);
            AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
            return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
        }
        case kNote: {
            int32_t sequence = 0;
            if (AParcel_readInt32(in, &sequence) != STATUS_OK) return STATUS_BAD_VALUE;
            if (sequence != gNotes.load()) gNotesInOrder.store(false);
            gNotes.fetch_add(1);
            return STATUS_OK;
        }
        case kNotesSeen:
            return AParcel_writeInt32(out, gNotesInOrder.load() ? gNotes.load() : -1);
        case kCallBack: {
            AIBinder* callback = nullptr;
            if (AParcel_readStrongBinder(in, &callback) != STATUS_OK || callback == nullptr)
                return STATUS_BAD_VALUE;
            AParcel* request = nullptr;
            AParcel* reply = nullptr;
            binder_status_t status = AIBinder_associateClass(callback, callbackClass())
                                             ? AIBinder_prepareTransaction(callback, &request)
                                             : STATUS_BAD_TYPE;
            if (status == STATUS_OK) status = AParcel_writeInt32(request, 5);
            if (status == STATUS_OK)
                status = AIBinder_transact(callback, FIRST_CALL_TRANSACTION, &request, &reply, 0);
            int32_t answer = 0;
            if (status == STATUS_OK) status = AParcel_readInt32(reply, &answer);
            AParcel_delete(reply);
            AIBinder_decStrong(callback);
            if (status != STATUS_OK) return status;
            return AParcel_writeInt32(out, answer);
        }
        case kGiveToken: {
            AIBinder* token = AIBinder_new(tokenClass(), nullptr);
            const binder_status_t status = AParcel_writeStrongBinder(out, token);
            AIBinder_decStrong(token);
            return status;
        }
        case kTokenGone:
            return AParcel_writeInt32(out, gTokensAlive.load() == 0 ? 1 : 0);
        case kBulk: {
            int32_t length = 0;
            return AParcel_readInt32(in, &length);
        }
        case kExit:
            ::_exit(0);
        case kRendezvous: {
            int32_t wanted = 0;
            if (AParcel_readInt32(in, &wanted) != STATUS_OK) return STATUS_BAD_VALUE;
            std::unique_lock<std::mutex> lock(gRendezvousLock);
            ++gInside;
            gRendezvousChanged.notify_all();
            const bool met =
                    gRendezvousChanged.wait_for(lock, kPatience, [&] { return gInside >= wanted; });
            return AParcel_writeInt32(out, met ? 1 : 0);
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

void* noCreate(void* args) {
    return args;
}
void noDestroy(void*) {}

AIBinder_Class* serviceClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kDescriptor, noCreate, noDestroy, serviceTransact);
    return clazz;
}

int runService() {
    role = "service";
    AIBinder* service = AIBinder_new(serviceClass(), nullptr);
    if (AServiceManager_addService(service, kServiceName) != EX_NONE) failNow("addService");
    // The name is held: a second publication is refused.
    AIBinder* other = AIBinder_new(serviceClass(), nullptr);
    if (AServiceManager_addService(other, kServiceName) == EX_NONE) {
        failNow("a live name was taken over");
    }
    if (AServiceManager_addService(other, kOtherName) != EX_NONE) failNow("addService other");
    AIBinder_decStrong(other);
    passed("published; a second publication of the live name refused");
    ABinderProcess_setThreadPoolMaxThreadCount(3);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 1;
}

// ---- The client. ----

binder_status_t callbackTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK) return status;
    return AParcel_writeInt32(out, value * 10);
}

AIBinder_Class* callbackClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kCallbackDescriptor, noCreate, noDestroy, callbackTransact);
    return clazz;
}

struct Call {
    binder_status_t status;
    AParcel* reply;
};

template <typename Fill>
Call call(AIBinder* binder, transaction_code_t code, Fill fill, binder_flags_t flags = 0) {
    AParcel* request = nullptr;
    AParcel* reply = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(binder, &request);
    if (status == STATUS_OK) status = fill(request);
    if (status != STATUS_OK) {
        AParcel_delete(request);
        return Call{status, nullptr};
    }
    status = AIBinder_transact(binder, code, &request, &reply, flags);
    return Call{status, reply};
}

binder_status_t nothing(AParcel*) {
    return STATUS_OK;
}

int32_t readOne(Call result, const char* what) {
    check(result.status, what);
    int32_t value = 0;
    check(AParcel_readInt32(result.reply, &value), what);
    AParcel_delete(result.reply);
    return value;
}

std::mutex gDeathLock;
std::condition_variable gDeathSeen;
bool gDied = false;

void onDied(void*) {
    std::lock_guard<std::mutex> guard(gDeathLock);
    gDied = true;
    gDeathSeen.notify_all();
}

AIBinder* findService() {
    AIBinder* service = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((service = AServiceManager_checkService(kServiceName)) == nullptr) {
        if (std::chrono::steady_clock::now() > deadline) failNow("the service never appeared");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!AIBinder_associateClass(service, serviceClass())) failNow("associateClass");
    return service;
}

// A service without a pool: one thread polls the driver's descriptor and
// serves what is pending (ABinderProcess_handlePolledCommands).
int runPoller() {
    role = "poller";
    int fd = -1;
    check(ABinderProcess_setupPolling(&fd), "setupPolling");
    AIBinder* callback = AIBinder_new(callbackClass(), nullptr);
    if (AServiceManager_addService(callback, kPollerName) != EX_NONE) failNow("addService");
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) failNow("poll");
        check(ABinderProcess_handlePolledCommands(), "handlePolledCommands");
    }
}

// A client that takes a token of the service and exits holding it: the
// driver must release it for the service.
int runTokenHolder() {
    role = "token holder";
    AIBinder* service = findService();
    Call token = call(service, kGiveToken, nothing);
    check(token.status, "kGiveToken");
    AIBinder* held = nullptr;
    check(AParcel_readStrongBinder(token.reply, &held), "read the token");
    if (held == nullptr) failNow("no token");
    if (!AIBinder_associateClass(held, tokenClass())) failNow("the token is not an IToken");
    AParcel* request = nullptr;
    AParcel* reply = nullptr;
    check(AIBinder_prepareTransaction(held, &request), "prepare on the token");
    check(AIBinder_transact(held, FIRST_CALL_TRANSACTION, &request, &reply, 0), "call the token");
    int32_t answer = 0;
    check(AParcel_readInt32(reply, &answer), "token answer");
    if (answer != 77) failNow("the token answered %d", answer);
    passed("a binder from the service, called");
    {
        AIBinder* poller = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while ((poller = AServiceManager_checkService(kPollerName)) == nullptr) {
            if (std::chrono::steady_clock::now() > deadline) failNow("the poller never appeared");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!AIBinder_associateClass(poller, callbackClass())) failNow("the poller's class");
        for (int32_t i = 1; i <= 20; ++i) {
            const int32_t answer =
                    readOne(call(poller, FIRST_CALL_TRANSACTION,
                                 [i](AParcel* p) { return AParcel_writeInt32(p, i); }),
                            "a call to the poller");
            if (answer != i * 10) failNow("the poller answered %d to %d", answer, i);
        }
        passed("a service that polls the driver's descriptor served two-way calls");
    }
    struct Found {
        bool listed = false;
    } found;
    check(ABinderHost_forEachRegisteredInstance(&found,
                                                [](const char* instance, bool live, void* context) {
                                                    if (std::strcmp(instance, kServiceName) == 0 &&
                                                        live) {
                                                        static_cast<Found*>(context)->listed = true;
                                                    }
                                                }),
          "listing");
    if (!found.listed) failNow("the service is not listed");
    passed("the service manager lists the service");
    // Exits with its references held; nothing is released by hand.
    ::_exit(0);
}

int runClient() {
    role = "client";
    // Opened as root, calling as another user: the driver reports the uid
    // at the call.
    AIBinder* service = findService();
    // Forked while this process may still open the device (a child makes
    // its own connection to the driver).
    const pid_t holder = ::fork();
    if (holder == 0) runTokenHolder();
    if (binder_host::testing::waitForExit(holder, kChildLimit, nullptr) != 0) {
        failNow("the token holder failed");
    }
    if (::setresuid(kClientUid, kClientUid, kClientUid) != 0) failNow("setresuid");
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();
    passed("looked the service up through the service manager");

    AIBinder* mine = AIBinder_new(callbackClass(), nullptr);
    if (AServiceManager_addService(mine, "guest.kernel.foreign") == EX_NONE) {
        failNow("the service manager took a service from uid %u", kClientUid);
    }
    passed("a publication from another user refused");
    if (AIBinder* seen = AServiceManager_checkService(kOtherName)) {
        AIBinder_decStrong(seen);
        failNow("the service manager answered a lookup from uid %u", kClientUid);
    }
    passed("a lookup from another user refused");

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kTwoWayCalls; ++i) {
        Call result = call(service, kEcho, [i](AParcel* p) { return AParcel_writeInt32(p, i); });
        check(result.status, "echo");
        int32_t value = 0, uid = 0, pid = 0;
        check(AParcel_readInt32(result.reply, &value), "echo value");
        check(AParcel_readInt32(result.reply, &uid), "echo uid");
        check(AParcel_readInt32(result.reply, &pid), "echo pid");
        AParcel_delete(result.reply);
        if (value != i) failNow("echo %d answered %d", i, value);
        if (static_cast<uid_t>(uid) != kClientUid || pid != ::getpid()) {
            failNow("the service saw uid %d pid %d, expected %u %d", uid, pid, kClientUid,
                    ::getpid());
        }
    }
    const double micros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                    .count() /
            kTwoWayCalls;
    passed("two-way calls; the service saw this process's uid (changed after open) and pid");
    std::printf(
            "figure (emulated: shows function, not speed): two-way call through the runtime "
            "on the kernel transport, int32 in, three out: %.1f us mean over %d calls\n",
            micros, kTwoWayCalls);

    for (int i = 0; i < kOneWayCalls; ++i) {
        Call note = call(
                service, kNote, [i](AParcel* p) { return AParcel_writeInt32(p, i); }, FLAG_ONEWAY);
        check(note.status, "one-way note");
    }
    // One-way calls to one object are served in order, and before a later
    // two-way call from the same thread only once they have all arrived;
    // poll for the count.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const int32_t seen = readOne(call(service, kNotesSeen, nothing), "kNotesSeen");
        if (seen < 0) failNow("one-way calls arrived out of order");
        if (seen == kOneWayCalls) break;
        if (std::chrono::steady_clock::now() > deadline) failNow("only %d notes arrived", seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    passed("one-way calls arrived, in order");

    // More calls at once than the threads that entered the loop on their
    // own (the pool's first and the joined main thread): the driver must
    // ask for more with BR_SPAWN_LOOPER, within the pool's count.
    {
        constexpr int kAtOnce = 4;
        std::atomic<int> met{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kAtOnce; ++i) {
            callers.emplace_back([&] {
                Call result = call(service, kRendezvous,
                                   [](AParcel* p) { return AParcel_writeInt32(p, kAtOnce); });
                if (result.status == STATUS_OK) {
                    int32_t value = 0;
                    if (AParcel_readInt32(result.reply, &value) == STATUS_OK && value == 1) {
                        met.fetch_add(1);
                    }
                }
                AParcel_delete(result.reply);
            });
        }
        for (std::thread& caller : callers)
            caller.join();
        if (met.load() != kAtOnce) failNow("%d of %d calls met at once", met.load(), kAtOnce);
    }
    passed("four calls served at once: the driver spawned pool threads");

    {
        Call cleared = call(
                service, kEcho, [](AParcel* p) { return AParcel_writeInt32(p, 9); },
                FLAG_CLEAR_BUF);
        if (readOne(cleared, "echo with FLAG_CLEAR_BUF") != 9) failNow("FLAG_CLEAR_BUF echo");
    }
    passed("a call with FLAG_CLEAR_BUF (TF_CLEAR_BUF)");

    const int32_t answer =
            readOne(call(service, kCallBack,
                         [mine](AParcel* p) { return AParcel_writeStrongBinder(p, mine); }),
                    "kCallBack");
    if (answer != 50) failNow("the callback's answer came back as %d", answer);
    passed("a binder of this process to the service, called back while this call waited");

    // The limits are the driver's: one-way calls get half the receiver's
    // buffer, two-way calls all of it.
    const auto bulk = [&](size_t size, binder_flags_t flags) {
        std::vector<int8_t> bytes(size);
        Call result = call(
                service, kBulk,
                [&](AParcel* p) {
                    return AParcel_writeByteArray(p, bytes.data(), static_cast<int32_t>(size));
                },
                flags);
        AParcel_delete(result.reply);
        return result.status;
    };
    // The two-way call first: its buffer is back before its reply comes,
    // while a one-way call's stays taken until the service has served it
    // on a thread of its own.
    check(bulk(700 * 1024, 0), "a two-way call of 700 KiB");
    if (bulk(600 * 1024, FLAG_ONEWAY) != STATUS_FAILED_TRANSACTION) {
        failNow("a one-way call of 600 KiB was not refused");
    }
    check(bulk(400 * 1024, FLAG_ONEWAY), "a one-way call of 400 KiB");
    if (bulk(1100 * 1024, 0) != STATUS_FAILED_TRANSACTION) {
        failNow("a two-way call larger than the buffer was not refused");
    }
    passed("one-way calls bounded by half the buffer, two-way calls by all of it "
           "(STATUS_FAILED_TRANSACTION)");

    const auto released = std::chrono::steady_clock::now() + kPatience;
    while (readOne(call(service, kTokenGone, nothing), "kTokenGone") != 1) {
        if (std::chrono::steady_clock::now() > released) {
            failNow("the service still holds the token of a client that exited");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    passed("a binder held by a client that exited released in the service");

    if (ABinderHost_forEachRegisteredInstance(nullptr, [](const char*, bool, void*) {}) !=
        STATUS_PERMISSION_DENIED) {
        failNow("the service manager listed its names for uid %u", kClientUid);
    }
    passed("a listing for another user refused");

    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onDied);
    check(AIBinder_linkToDeath(service, recipient, nullptr), "linkToDeath");
    Call exitCall = call(service, kExit, nothing, FLAG_ONEWAY);
    check(exitCall.status, "kExit");
    {
        std::unique_lock<std::mutex> lock(gDeathLock);
        if (!gDeathSeen.wait_for(lock, kPatience, [] { return gDied; })) {
            failNow("no death notice");
        }
    }
    if (AIBinder_isAlive(service)) failNow("a dead service is alive");
    Call dead = call(service, kEcho, [](AParcel* p) { return AParcel_writeInt32(p, 1); });
    if (dead.status != STATUS_DEAD_OBJECT) failNow("a call on the dead service: %d", dead.status);
    passed("death: the recipient ran, calls fail with STATUS_DEAD_OBJECT");
    return 0;
}

// As root, the manager's own user: the dead service's name frees.
void checkNameFreed() {
    role = "guest";
    const auto freed = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        AIBinder* again = AServiceManager_checkService(kServiceName);
        if (again == nullptr) break;
        AIBinder_decStrong(again);
        if (std::chrono::steady_clock::now() > freed) failNow("the dead service's name stays");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    passed("the dead service's name is free again");
}

int runGuest() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::geteuid() != 0) failNow("needs root (it changes a client's uid)");
    ::setenv("BINDER_HOST_TRANSPORT", "kernel", 1);
    ::setenv("BINDER_HOST_DEVICE", kDevice, 1);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) failNow("pipe");
    const pid_t manager = ::fork();
    if (manager == 0) {
        ::close(ready[0]);
        ::_exit(binder_host::servicemanager::runServiceManager(kDevice, ready[1]));
    }
    ::close(ready[1]);
    char line[8] = {};
    pollfd waitReady{ready[0], POLLIN, 0};
    if (::poll(&waitReady, 1, 60 * 1000) != 1 || ::read(ready[0], line, sizeof line) != 6 ||
        std::strncmp(line, "ready\n", 6) != 0) {
        failNow("the service manager did not become ready");
    }
    passed("the service manager is the context manager");
    const pid_t poller = ::fork();
    if (poller == 0) ::_exit(runPoller());
    const pid_t service = ::fork();
    if (service == 0) ::_exit(runService());
    const pid_t client = ::fork();
    if (client == 0) ::_exit(runClient());
    const int clientExit = binder_host::testing::waitForExit(client, kChildLimit, nullptr);
    // The client ends the service; when it failed, nobody will.
    if (clientExit != 0) ::kill(service, SIGKILL);
    const int serviceExit = binder_host::testing::waitForExit(service, kChildLimit, nullptr);
    if (clientExit == 0 && serviceExit == 0) checkNameFreed();
    ::kill(poller, SIGKILL);
    binder_host::testing::waitForExit(poller, kChildLimit, nullptr);
    ::kill(manager, SIGKILL);
    binder_host::testing::waitForExit(manager, kChildLimit, nullptr);
    if (clientExit != 0 || serviceExit != 0) {
        failNow("client exited with %d, service with %d", clientExit, serviceExit);
    }
    std::printf("kernel-transport-guest: all checks passed\n");
    return 0;
}

}  // namespace

int main() {
    guest_report::program = "kernel-transport-guest";
    return runGuest();
}
