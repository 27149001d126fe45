// Delivery of one incoming transaction to a local binder. Every path into a
// local object goes through here: the in-process call (dispatchLocalCall from
// AIBinder_transact, or LocalBinder::transact when traced) and every
// transport's serving threads.
#pragma once

#include <android/binder_ibinder.h>

#include "binder/CallingIdentity.h"
#include "binder/LocalBinder.h"

namespace binder_host {

// Runs the transaction on the calling thread with `caller` as the calling
// identity. Runtime codes (RuntimeCodes.h) are answered here. Codes
// FIRST_CALL_TRANSACTION..LAST_CALL_TRANSACTION need the class's interface
// token at the head of `request`: a wrong or missing token gives
// STATUS_BAD_TYPE and the class's onTransact is not called; otherwise
// onTransact gets `request` positioned after the token. Any other code gives
// STATUS_UNKNOWN_TRANSACTION.
//
// `request` is read from position 0 (its position moves). `reply` is an
// empty parcel for a two-way call and null for a one-way call (the callback
// then writes into a scratch parcel that is thrown away). The result is the
// transaction's status; the reply's content matters only when it is
// STATUS_OK.
binder_status_t dispatchTransaction(LocalBinder& binder, transaction_code_t code,
                                    const AParcel& request, AParcel* reply, binder_flags_t flags,
                                    const CallingIdentity& caller) noexcept;

// The in-process call while the trace is off: dispatchTransaction() as
// above, in one step from the sender, with this process as the caller.
binder_status_t dispatchLocalCall(LocalBinder& binder, transaction_code_t code,
                                  const AParcel& request, AParcel* reply) noexcept;

}  // namespace binder_host
