// A binder class for the transport's tests, served the same way in this
// process (loopback proxies) and in spawned children. Its calls exercise
// what crosses a connection: values, binders, identities, nesting, order.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace binder_host::testing {

// The interface descriptor of the test service's class.
inline constexpr char kDescriptor[] = "binder.host.test.ITransportTest";

enum TestCode : transaction_code_t {
    kEcho = FIRST_CALL_TRANSACTION,  // int32 → the same int32
    kWhoCalls,                       // → calling uid, calling pid, this process's pid
    kHold,                           // binder → nothing; the service keeps it
    kGiveHeld,                       // → the binder it keeps
    kGiveOwn,      // → a binder of the service's process, the same one every time
    kIsOwn,        // binder → 1 when it is that same binder, as an object of the service's
    kPingPong,     // binder other, int32 depth → thread ids of the chain, see TestService.cpp
    kRecord,       // one-way, int32 sequence number: noted in arrival order
    kRecords,      // int32 expected → count, the numbers, most handlers seen at once
    kBlock,        // waits until the next kUnblock
    kUnblock,      // releases every kBlock waiting
    kBlockedNow,   // → how many kBlock calls are waiting
    kDie,          // the service's process kills itself while the call is open
    kBigReply,     // int32 size → a reply of that many data bytes
    kSendOn,       // binder target, binder payload → status of sending payload to target
    kNoteCaller,   // one-way: notes the calling uid and pid the transport reports
    kNotedCaller,  // → how many kNoteCaller arrived (waits for one), the last one's uid, pid
    kGate,         // int32 count, int32 ms → 1 once `count` kGate calls wait at once, 0 after ms
    kRequestSize,  // → the data size of the request as the service received it
};

// The class; defined once per process.
const AIBinder_Class* testClass();

// A new local binder of the class (one strong reference for the caller).
AIBinder* newTestBinder();

// A transaction on `binder` (associated with testClass()): `write` fills the
// request after the token, `read` reads the reply. Answers the transport's
// status, or the first failing parcel status.
binder_status_t call(AIBinder* binder, transaction_code_t code,
                     const std::vector<int32_t>& ints = {},
                     const std::vector<AIBinder*>& binders = {}, AParcel** reply = nullptr,
                     binder_flags_t flags = 0);

// A call whose request is the int32 `value` followed by a byte array of
// `padding` bytes, which the service's handlers read past: a request of a
// chosen size.
binder_status_t callWithPadding(AIBinder* binder, transaction_code_t code, int32_t value,
                                size_t padding, AParcel** reply = nullptr,
                                binder_flags_t flags = 0);

// Reads an int32 or a binder from a reply; fails the test on error.
int32_t readInt(const AParcel* parcel);
AIBinder* readBinder(const AParcel* parcel);

// This thread's kernel id.
int32_t threadId();

// Forgets what the service's calls noted (records, held binders, blocked
// calls), for a test that serves in this process.
void resetTestServiceState();

// What kDie does: by default the process kills itself; a test transport
// whose processes live inside this one kills its own instead.
void setDieAction(void (*die)());

// A service process: publishes a test binder under `instance` (VINTF-stable
// when `vintf`), with a pool of `threads`, and serves forever.
int runService(const std::string& instance, uint32_t threads, bool vintf);

}  // namespace binder_host::testing
