// The C entry points for binder objects, classes, weak references, death
// recipients and calling identity: thin thunks into the C++ objects.
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "binder/BinderClass.h"
#include "binder/CallingIdentity.h"
#include "binder/DeathRecipient.h"
#include "binder/LocalBinder.h"
#include "binder/WeakBinder.h"
#include "parcel/Parcel.h"

namespace {

std::atomic<AIBinder_Class*> gDefinedClasses{nullptr};

void keepDefined(AIBinder_Class* clazz) {
    AIBinder_Class* head = gDefinedClasses.load(std::memory_order_relaxed);
    do {
        clazz->next = head;
    } while (!gDefinedClasses.compare_exchange_weak(head, clazz, std::memory_order_release,
                                                    std::memory_order_relaxed));
}

// The token in the parcel's own string encoding, made by the parcel, so the
// copy is byte for byte what writing the string would give.
void encodeToken(AIBinder_Class& clazz) {
    const std::string& descriptor = clazz.descriptor;
    if (descriptor.size() > AParcel::kMaxDataSize) return;
    AParcel encoded;
    if (encoded.writeString(descriptor.data(), static_cast<int32_t>(descriptor.size())) !=
        STATUS_OK) {
        return;
    }
    clazz.token.assign(encoded.data(), encoded.data() + encoded.dataSize());
}

}  // namespace

using binder_host::DeathRecipient;
using binder_host::LocalBinder;
using binder_host::Stability;
using binder_host::Wp;

// The library is built with hidden visibility; the C API is what it exports
// (the version script names each symbol).
#pragma GCC visibility push(default)
extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr) {
        return nullptr;
    }
    try {
        // Classes live until the process ends, as the C API promises.
        auto clazz = std::make_unique<AIBinder_Class>();
        clazz->descriptor = interfaceDescriptor;
        clazz->onCreate = onCreate;
        clazz->onDestroy = onDestroy;
        clazz->onTransact = onTransact;
        encodeToken(*clazz);
        keepDefined(clazz.get());
        return clazz.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz != nullptr) clazz->onDump.store(onDump, std::memory_order_release);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    if (clazz != nullptr) {
        clazz->handleShellCommand.store(handleShellCommand, std::memory_order_release);
    }
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    return LocalBinder::make(*clazz, args);
}

bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->isRemote();
}

bool AIBinder_isAlive(const AIBinder* binder) {
    return binder != nullptr && binder->isAlive();
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->ping();
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (numArgs > 0 && args == nullptr) return STATUS_BAD_VALUE;
    return binder->dump(fd, args, numArgs);
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    try {
        auto* recipient = new AIBinder_DeathRecipient;
        recipient->state = std::make_shared<DeathRecipient>(onBinderDied);
        return recipient;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    // Closed first so that no binder can call it any more; the links are
    // then removed outside the recipient's lock (lock order: binder first).
    for (const Wp<AIBinder>& binder : recipient->state->close()) {
        binder.unsafeGet()->unlinkAll(*recipient->state);
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->linkToDeath(recipient->state, cookie);
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->unlinkToDeath(*recipient->state, cookie);
}

uid_t AIBinder_getCallingUid(void) {
    return binder_host::currentCallingIdentity().uid;
}

pid_t AIBinder_getCallingPid(void) {
    return binder_host::currentCallingIdentity().pid;
}

const char* AIBinder_getCallingSid(void) {
    // Sockets carry no security context on the host.
    return nullptr;
}

void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid) {
    // Accepted so device code runs unchanged; there is no context to send.
    (void)binder;
    (void)requestingSid;
}

void AIBinder_incStrong(AIBinder* binder) {
    if (binder != nullptr) binder->incStrong();
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder != nullptr) binder->decStrong();
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder != nullptr ? binder->strongCount() : -1;
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    return binder->associateClass(clazz);
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder != nullptr ? binder->getClass() : nullptr;
}

void* AIBinder_getUserData(AIBinder* binder) {
    return binder != nullptr ? binder->getUserData() : nullptr;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    auto* weak = new (std::nothrow) AIBinder_Weak;
    if (weak != nullptr) weak->binder = Wp<AIBinder>(binder);
    return weak;
}

AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
    if (weak == nullptr) return nullptr;
    auto* clone = new (std::nothrow) AIBinder_Weak;
    if (clone != nullptr) clone->binder = weak->binder;
    return clone;
}

bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) {
    // The AIBinder is the object's record in this process: its address
    // orders the object.
    return std::less<const AIBinder*>()(lhs, rhs);
}

bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
    if (lhs == nullptr || rhs == nullptr) return std::less<const AIBinder_Weak*>()(lhs, rhs);
    // A weak reference keeps the object's record, so the order holds after
    // the object's death as before it.
    return std::less<const AIBinder*>()(lhs->binder.unsafeGet(), rhs->binder.unsafeGet());
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    delete weakBinder;
}

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return nullptr;
    return weakBinder->binder.promote().release();
}

void AIBinder_markVintfStability(AIBinder* binder) {
    if (binder != nullptr) binder->setStability(Stability::kVintf);
}

}  // extern "C"
#pragma GCC visibility pop
