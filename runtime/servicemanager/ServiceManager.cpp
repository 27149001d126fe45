/*
 * Runs a process that answers add, check, remove and list calls on one name table as the binder
 * device's context manager. Each call enters through onTransact, which checks the caller's uid and
 * then hands the parcels to one serve function; that function reads the request, works on the
 * table and writes the reply. The table and its death recipient sit in a process-wide Manager,
 * shared by the main thread and those spawned on demand, so they must be set up before the
 * transport serves.
 */
#include "servicemanager/ServiceManager.h"

#include <android/binder_ibinder.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "parcel/Parcel.h"
#include "servicemanager/ServiceTable.h"
#include "transport/kernel/KernelProcessTransport.h"

namespace binder_host::servicemanager {
namespace {

namespace manager = kernel::manager;

// Threads the driver may ask for beyond the main one.
constexpr uint32_t kSpawnedThreads = 4;

struct Manager {
    explicit Manager(uid_t owner) : table(owner) {}
    ServiceTable table;
    AIBinder_DeathRecipient* deaths = nullptr;
};

// Set once in runServiceManager, before a call or death notice can arrive, and not changed after,
// so it is read without a lock.
Manager* gManager = nullptr;

// The links carry a null cookie, so a notice does not say which binder died and the whole table is
// swept instead. The dead references go when `dropped` leaves scope, after dropDead has released
// its lock.
void onServiceDied(void* cookie) {
    (void)cookie;
    std::vector<Sp<AIBinder>> dropped;
    gManager->table.dropDead(&dropped);
}

binder_status_t readName(const AParcel* in, std::string* name) {
    const char* chars = nullptr;
    int32_t length = 0;
    if (binder_status_t status = in->readStringInPlace(&chars, &length); status != STATUS_OK) {
        return status;
    }
    // Checked here, before a copy of any size is made.
    if (chars == nullptr || !manager::isValidServiceName(chars, static_cast<size_t>(length))) {
        return STATUS_BAD_VALUE;
    }
    try {
        name->assign(chars, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

// The outcome travels as data inside a transaction that itself succeeds; the returned status tells
// only whether the reply could be written.
binder_status_t writeResult(AParcel* out, ManagerResult result) {
    return out->writeInt32(static_cast<int32_t>(result));
}

// A request of a name and a binder (not null), as add and remove take.
ManagerResult readNameAndBinder(const AParcel* in, std::string* name, Sp<AIBinder>* binder) {
    if (readName(in, name) != STATUS_OK) return ManagerResult::kBadName;
    AIBinder* raw = nullptr;
    if (in->readStrongBinder(&raw) != STATUS_OK || raw == nullptr) {
        return ManagerResult::kBadRequest;
    }
    *binder = Sp<AIBinder>::adopt(raw);
    return ManagerResult::kOk;
}

// Publishes first and links to death second. If the link fails, the entry is taken off again, as
// no death notice of its own would clear it; remove compares the binder, so an entry put under the
// name by someone else meanwhile stays.
binder_status_t serveAdd(const AParcel* in, AParcel* out) {
    std::string name;
    Sp<AIBinder> binder;
    if (const ManagerResult read = readNameAndBinder(in, &name, &binder);
        read != ManagerResult::kOk) {
        return writeResult(out, read);
    }
    // Only another process's object: the manager's own root cannot be a
    // service.
    if (!binder->isRemote()) return writeResult(out, ManagerResult::kBadRequest);
    Sp<AIBinder> replaced;
    const ManagerResult result =
            gManager->table.add(name, binder, AIBinder_getCallingUid(), &replaced);
    if (result == ManagerResult::kOk &&
        AIBinder_linkToDeath(binder.get(), gManager->deaths, nullptr) != STATUS_OK) {
        // Died already, or no memory to watch it: not kept.
        Sp<AIBinder> removed;
        (void)gManager->table.remove(name, binder.get(), &removed);
        return writeResult(out, ManagerResult::kNoMemory);
    }
    return writeResult(out, result);
}

// A complete reply is a result followed by a binder, null for a bad or unknown name, so the reader
// finds the same layout whatever the outcome.
binder_status_t serveCheck(const AParcel* in, AParcel* out) {
    std::string name;
    if (readName(in, &name) != STATUS_OK) {
        if (binder_status_t status = writeResult(out, ManagerResult::kBadName); status != STATUS_OK)
            return status;
        return out->writeStrongBinder(nullptr);
    }
    const Sp<AIBinder> found = gManager->table.find(name);
    if (binder_status_t status =
                writeResult(out, found ? ManagerResult::kOk : ManagerResult::kNotFound);
        status != STATUS_OK) {
        return status;
    }
    return out->writeStrongBinder(found.get());
}

binder_status_t serveRemove(const AParcel* in, AParcel* out) {
    std::string name;
    Sp<AIBinder> binder;
    if (const ManagerResult read = readNameAndBinder(in, &name, &binder);
        read != ManagerResult::kOk) {
        return writeResult(out, read);
    }
    // Only the publisher holds the very binder the name stands for.
    Sp<AIBinder> removed;
    const ManagerResult result = gManager->table.remove(name, binder.get(), &removed);
    // Each publication linked once; a binder published under several names
    // keeps one link per name, no more.
    if (result == ManagerResult::kOk) {
        (void)AIBinder_unlinkToDeath(removed.get(), gManager->deaths, nullptr);
    }
    return writeResult(out, result);
}

binder_status_t serveList(AParcel* out) {
    // A snapshot: services that come or go during the writing cannot make the count disagree with
    // the names after it.
    const std::vector<std::string> names = gManager->table.names();
    if (binder_status_t status = out->writeInt32(static_cast<int32_t>(names.size()));
        status != STATUS_OK) {
        return status;
    }
    for (const std::string& name : names) {
        if (binder_status_t status =
                    out->writeString(name.c_str(), static_cast<int32_t>(name.size()));
            status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    // Other users' processes learn nothing here, not even which names exist.
    if (!gManager->table.admits(AIBinder_getCallingUid())) {
        // A list reply has no result field to carry a refusal, so the status does it. The other
        // codes get kNotAllowed, and a check also gets the null binder its layout calls for.
        if (code == manager::kListServices) return STATUS_PERMISSION_DENIED;
        if (binder_status_t status = writeResult(out, ManagerResult::kNotAllowed);
            status != STATUS_OK || code != manager::kCheckService) {
            return status;
        }
        return out->writeStrongBinder(nullptr);
    }
    switch (code) {
        case manager::kAddService:
            return serveAdd(in, out);
        case manager::kCheckService:
            return serveCheck(in, out);
        case manager::kRemoveService:
            return serveRemove(in, out);
        case manager::kListServices:
            return serveList(out);
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// `args` is the Manager passed to AIBinder_new, which becomes the root's user data.
void* onCreate(void* args) {
    return args;
}

void onDestroy(void*) {}

std::atomic<uint32_t> gSpawned{0};
kernel::KernelTransport* gTransport = nullptr;

// Takes a slot before starting a thread, so concurrent calls cannot pass the limit together. With
// four threads started, fetch_add returns 4, the slot is given back and no thread starts. A failed
// start gives its slot back too.
bool spawnThread(void*) {
    if (gSpawned.fetch_add(1) >= kSpawnedThreads) {
        gSpawned.fetch_sub(1);
        return false;
    }
    try {
        std::thread([] { gTransport->serve(ServingRole::kPoolThread); }).detach();
    } catch (const std::system_error&) {
        gSpawned.fetch_sub(1);
        return false;
    }
    return true;
}

}  // namespace

int runServiceManager(const char* device, int readyFd) noexcept {
    std::string error;
    std::unique_ptr<kernel::KernelProcessTransport> process =
            kernel::KernelProcessTransport::open(device, nullptr, &error);
    if (!process) {
        std::fprintf(stderr, "binder_host_servicemanager: %s\n", error.c_str());
        return 1;
    }
    // The manager lives as long as the process.
    gManager = new Manager(::geteuid());
    gManager->deaths = AIBinder_DeathRecipient_new(&onServiceDied);
    AIBinder_Class* clazz =
            AIBinder_Class_define(manager::kDescriptor, &onCreate, &onDestroy, &onTransact);
    AIBinder* root = clazz != nullptr ? AIBinder_new(clazz, gManager) : nullptr;
    if (gManager->deaths == nullptr || root == nullptr) {
        std::fprintf(stderr, "binder_host_servicemanager: out of memory\n");
        return 1;
    }
    kernel::KernelTransport& transport = process->transport();
    // Calls can arrive from here on, so the table, the recipient and the root are complete by now.
    const binder_status_t status = transport.becomeContextManager(Sp<AIBinder>::adopt(root));
    if (status != STATUS_OK) {
        std::fprintf(stderr,
                     "binder_host_servicemanager: cannot become the context manager of %s: %s\n",
                     device,
                     status == STATUS_ALREADY_EXISTS ? "another process is (a service manager runs)"
                                                     : std::strerror(EPERM));
        return 1;
    }
    // Set before the hook, because the threads the hook starts read it.
    gTransport = &transport;
    transport.setStarvedHook(&spawnThread, nullptr);
    // The main thread counts too: 4 + 1 = 5.
    transport.poolStarted(kSpawnedThreads + 1);
    if (readyFd >= 0) {
        const char ready[] = "ready\n";
        ssize_t wrote;
        do {
            // sizeof includes the terminating NUL, which is not sent: 7 - 1 = 6 bytes.
            wrote = ::write(readyFd, ready, sizeof ready - 1);
        } while (wrote < 0 && errno == EINTR);
        ::close(readyFd);
    }
    process.release();  // serves until the process ends
    transport.serve(ServingRole::kJoinedThread);
}

}  // namespace binder_host::servicemanager
