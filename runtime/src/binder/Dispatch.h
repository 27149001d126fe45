// Delivery of one incoming transaction to a local binder. Every path into a
// local object goes through here: the in-process call (dispatchLocalCall from
// AIBinder_transact, or LocalBinder::transact when traced) and every
// transport's serving threads.
#pragma once

#include <android/binder_ibinder.h>

#include <string>

#include "binder/BinderClass.h"
#include "binder/CallingIdentity.h"
#include "binder/LocalBinder.h"
#include "parcel/Parcel.h"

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

namespace dispatch_detail {

// Out of line, off the path of a call code: the codes the runtime answers
// itself (and the unknown ones), a token read back and compared, and a
// one-way call with its scratch reply.
binder_status_t serveRuntimeCode(LocalBinder& binder, transaction_code_t code,
                                 const AParcel& request, AParcel* reply) noexcept;
bool tokenBytesMatch(const AParcel& request, const std::string& descriptor) noexcept;
binder_status_t callClassOneWay(LocalBinder& binder, transaction_code_t code,
                                const AParcel& request) noexcept;

// dispatchTransaction() without the trace; inline, so that the in-process
// call runs it in its sender's frame.
inline binder_status_t dispatchUntraced(LocalBinder& binder, transaction_code_t code,
                                        const AParcel& request, AParcel* reply,
                                        const CallingIdentity& caller) noexcept {
    CallingIdentityScope scope(caller);
    request.setDataPosition(0);
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
        return serveRuntimeCode(binder, code, request, reply);
    }
    const AIBinder_Class& clazz = binder.binderClass();
    if (request.tokenClass() == &clazz) {
        // Prepared for this very class and not written over since: the
        // bytes are the class's own token, and comparing them again would
        // find so.
        request.setDataPosition(request.tokenEnd());
    } else if (!tokenBytesMatch(request, clazz.descriptor)) {
        return STATUS_BAD_TYPE;
    }
    if (reply == nullptr) return callClassOneWay(binder, code, request);
    return clazz.onTransact(&binder, code, &request, reply);
}

}  // namespace dispatch_detail

// The in-process call while the trace is off: dispatchTransaction() as
// above, in one step from the sender, with this process as the caller.
inline binder_status_t dispatchLocalCall(LocalBinder& binder, transaction_code_t code,
                                         const AParcel& request, AParcel* reply) noexcept {
    return dispatch_detail::dispatchUntraced(binder, code, request, reply, processIdentity());
}

}  // namespace binder_host
