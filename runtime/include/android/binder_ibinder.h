/*
 * Binder objects, binder classes and transactions.
 *
 * A binder class ties an interface descriptor to the callbacks of its local
 * objects. A local binder (AIBinder_new) carries user data made by the
 * class's onCreate and released by its onDestroy once the last strong
 * reference goes. A remote binder stands for an object in another process;
 * it has no user data until it is associated with a class whose descriptor
 * matches the remote object's.
 *
 * Every function here may be called from any thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    /* The call returns once it is sent; there is no reply. */
    FLAG_ONEWAY = 0x01,
    /* The runtime wipes the transaction's buffers once they are used. */
    FLAG_CLEAR_BUF = 0x20,
    /* Set on every transaction of a vendor interface. */
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

enum {
    /* The codes a class's onTransact receives. Codes above belong to the
     * runtime or are refused with STATUS_UNKNOWN_TRANSACTION. */
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;

struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;

struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

/* Makes the user data of a new local binder from AIBinder_new's `args`. */
typedef void* (*AIBinder_Class_onCreate)(void* args);
/* Releases the user data once the binder's last strong reference is gone. */
typedef void (*AIBinder_Class_onDestroy)(void* userData);
/* Serves one incoming transaction; `in` is positioned after the interface
 * token. The result is the transaction's result. */
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);

/* Defines a class. The descriptor is copied. The class lives until the
 * process ends. Null when an argument is null or memory is exhausted. */
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);

typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);

typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand);

/* The descriptor the class was defined with; valid as long as the class. */
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

/* A new local binder of `clazz` with one strong reference owned by the
 * caller; onCreate(args) makes its user data. Null when `clazz` is null or
 * memory is exhausted. */
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);

bool AIBinder_isRemote(const AIBinder* binder);

/* False once the process behind a remote binder has gone; a local binder is
 * always alive. */
bool AIBinder_isAlive(const AIBinder* binder);

/* STATUS_OK when the object answers; STATUS_DEAD_OBJECT when it is gone. */
binder_status_t AIBinder_ping(AIBinder* binder);

/* Runs the class's dump hook (local) or asks the remote object to dump into
 * `fd`. STATUS_OK when the class has no hook. */
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);

/* A recipient the caller owns (AIBinder_DeathRecipient_delete). Null when
 * `onBinderDied` is null or memory is exhausted. */
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied);
/* Unlinks the recipient from every binder it is linked to. Accepts null. */
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

/* Asks to be told, once, with `cookie`, when the remote object dies.
 * STATUS_INVALID_OPERATION on a local binder (it cannot die apart from this
 * process); STATUS_DEAD_OBJECT when it is already dead. */
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
/* STATUS_NAME_NOT_FOUND when no such link exists. */
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

/* Inside an incoming transaction, the caller's credentials as the kernel
 * reports them; elsewhere this process's own. */
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);

/* The caller's security context: always null on the host, whose sockets
 * carry none (on a device, null too unless the binder asked for it). */
const char* AIBinder_getCallingSid(void);

/* Asks that calls on the local `binder` carry the caller's security context.
 * Accepted and ignored on the host; call it before the binder is sent. */
void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid);

/* Accepts null. */
void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);

/* The strong count, for debugging only; -1 for null. */
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

/* True when `binder` may be used as an object of `clazz`: a local binder of
 * exactly that class, or a remote binder whose object has the class's
 * descriptor (the binder is then associated with the class). False for null. */
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);

/* The class of a local binder, or the class a remote binder is associated
 * with; null otherwise. */
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);

/* The user data of a local binder; null for a remote one. */
void* AIBinder_getUserData(AIBinder* binder);

/* Makes a request parcel for `binder`, headed with its class's interface
 * token, into `*in` (owned by the caller). STATUS_INVALID_OPERATION when the
 * binder has no class. */
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);

/* Sends a transaction. The request `*in` is taken over on every path and
 * `*in` set to null. A two-way call stores the reply, positioned at 0 and
 * owned by the caller, in `*out`; a one-way call stores null. Flags other than
 * FLAG_ONEWAY, FLAG_CLEAR_BUF and FLAG_PRIVATE_VENDOR: STATUS_BAD_VALUE. */
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags);

/* A weak reference the caller owns. Accepts null (gives null). */
AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
/* Accepts null. */
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
/* A new strong reference while the binder lives, else null. Accepts null. */
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
/* A new weak reference the caller owns, to the same object as `weak`, also
 * after that object died. Null for null, or when memory is exhausted. */
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);

/* A strict weak order of binder objects, for sorted containers: binders of
 * one object are equivalent. Null orders before every binder. */
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);
/* The same order of the objects weak references name; it does not change
 * when an object dies, since a weak reference keeps its identity. Null
 * orders before every weak reference. */
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs);

#ifdef __cplusplus
}  // extern "C"
#endif
