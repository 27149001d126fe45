// The trace line of one finished transaction, from the runtime's own types:
// what the sending side (AIBinder_transact) and the serving side
// (dispatchTransaction) have in common.
#pragma once

#include <android/binder_ibinder.h>

#include "binder/CallingIdentity.h"
#include "trace/TransactionTrace.h"

namespace binder_host {

struct TracedCall {
    TraceDirection direction;
    CallingIdentity peer;
    const AIBinder_Class* clazz;  // null: the line has an empty descriptor
    transaction_code_t code;
    binder_flags_t flags;
    const AParcel& request;
    const AParcel* reply;  // null for a one-way call
    binder_status_t status;
};

// Writes the line for `call`, which started at `start`. Call only while
// transactionTraceOn() said yes; does nothing if the trace stopped since.
void traceFinishedCall(const TraceStart& start, const TracedCall& call) noexcept;

}  // namespace binder_host
