// The C entry points that make and send transactions.
#include <android/binder_ibinder.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binder/BinderClass.h"
#include "binder/Dispatch.h"
#include "binder/LocalBinder.h"
#include "binder/TracedCall.h"
#include "object/Binder.h"
#include "parcel/Parcel.h"
#include "parcel/SpareParcels.h"
#include "transaction/TransactionObserver.h"

namespace {

using binder_host::ParcelPtr;

constexpr binder_flags_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

// Kept out of line so that the untraced path stays as it was.
__attribute__((noinline, cold)) binder_status_t transactTraced(AIBinder& binder,
                                                               transaction_code_t code,
                                                               const AParcel& request,
                                                               AParcel* reply,
                                                               binder_flags_t flags) noexcept {
    const binder_host::TraceStart start = binder_host::TraceStart::now();
    const binder_status_t status = binder.transact(code, request, reply, flags);
    binder_host::traceFinishedCall(
            start,
            binder_host::TracedCall{binder_host::TraceDirection::kSend, binder.peerIdentity(),
                                    binder.getClass(), code, flags, request, reply, status});
    return status;
}

// The transaction itself: `reply` is null for a one-way call.
binder_status_t send(AIBinder& binder, transaction_code_t code, const AParcel& request,
                     AParcel* reply, binder_flags_t flags) noexcept {
    if (binder_host::transactionTraceOn())
        return transactTraced(binder, code, request, reply, flags);
    // A call into this process goes to the dispatch in one step.
    if (binder_host::LocalBinder* local = binder.asLocal()) {
        return binder_host::dispatchLocalCall(*local, code, request, reply);
    }
    return binder.transact(code, request, reply, flags);
}

}  // namespace

// The library is built with hidden visibility; the C API is what it exports
// (the version script names each symbol).
#pragma GCC visibility push(default)
extern "C" {

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    *in = nullptr;
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = binder->getClass();
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    ParcelPtr request(binder_host::newParcel());
    if (request == nullptr) return STATUS_NO_MEMORY;
    const std::vector<uint8_t>& token = clazz->token;
    if (token.empty()) {
        const std::string& descriptor = clazz->descriptor;
        if (binder_status_t status = request->writeString(descriptor.data(),
                                                          static_cast<int32_t>(descriptor.size()));
            status != STATUS_OK) {
            return status;
        }
    } else {
        if (binder_status_t status = request->writeBytes(token.data(), token.size());
            status != STATUS_OK) {
            return status;
        }
        // A local binder of this class then takes the token on trust.
        request->markToken(clazz);
    }
    *in = request.release();
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    // Taken over first, so every return below releases it.
    ParcelPtr request(*in);
    *in = nullptr;
    if (out != nullptr) *out = nullptr;
    if (binder == nullptr || request == nullptr) return STATUS_UNEXPECTED_NULL;
    if ((flags & ~kKnownFlags) != 0) return STATUS_BAD_VALUE;
    const bool oneWay = (flags & FLAG_ONEWAY) != 0;
    if (!oneWay && out == nullptr) return STATUS_UNEXPECTED_NULL;
    if ((flags & FLAG_CLEAR_BUF) != 0) request->markSensitive();

    ParcelPtr reply;
    if (!oneWay) {
        reply.reset(binder_host::newParcel());
        if (reply == nullptr) return STATUS_NO_MEMORY;
        if ((flags & FLAG_CLEAR_BUF) != 0) reply->markSensitive();
    }

    binder_host::notifyTransactionObserver(binder, code, flags);
    request->setDataPosition(0);
    const binder_status_t status = send(*binder, code, *request, reply.get(), flags);
    if (oneWay || status != STATUS_OK) return status;
    reply->setDataPosition(0);
    *out = reply.release();
    return STATUS_OK;
}

}  // extern "C"
#pragma GCC visibility pop
