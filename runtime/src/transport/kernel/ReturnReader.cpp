/*
 * Splits the driver's read buffer into single commands, one per call of next(). A code must be in
 * the table before its payload size is used, and the position moves only after a whole command was
 * copied, so after a failure it still marks the command that could not be read.
 */
#include "transport/kernel/ReturnReader.h"

#include <cstring>
#include <iterator>

namespace binder_host::kernel {

namespace {

struct KnownReturn {
    uint32_t code;
    const char* name;
};

// Every return code of protocol version 8. The payload size comes from our
// own constant, never from the bits of a code the driver sent, so a code
// with an unexpected size field is unknown rather than trusted.
#define BINDER_HOST_RETURN(code) \
    { code, #code }
constexpr KnownReturn kKnownReturns[] = {
        BINDER_HOST_RETURN(BR_ERROR),
        BINDER_HOST_RETURN(BR_OK),
        BINDER_HOST_RETURN(BR_TRANSACTION_SEC_CTX),
        BINDER_HOST_RETURN(BR_TRANSACTION),
        BINDER_HOST_RETURN(BR_REPLY),
        BINDER_HOST_RETURN(BR_ACQUIRE_RESULT),
        BINDER_HOST_RETURN(BR_DEAD_REPLY),
        BINDER_HOST_RETURN(BR_TRANSACTION_COMPLETE),
        BINDER_HOST_RETURN(BR_INCREFS),
        BINDER_HOST_RETURN(BR_ACQUIRE),
        BINDER_HOST_RETURN(BR_RELEASE),
        BINDER_HOST_RETURN(BR_DECREFS),
        BINDER_HOST_RETURN(BR_ATTEMPT_ACQUIRE),
        BINDER_HOST_RETURN(BR_NOOP),
        BINDER_HOST_RETURN(BR_SPAWN_LOOPER),
        BINDER_HOST_RETURN(BR_FINISHED),
        BINDER_HOST_RETURN(BR_DEAD_BINDER),
        BINDER_HOST_RETURN(BR_CLEAR_DEATH_NOTIFICATION_DONE),
        BINDER_HOST_RETURN(BR_FAILED_REPLY),
        BINDER_HOST_RETURN(BR_FROZEN_REPLY),
        BINDER_HOST_RETURN(BR_ONEWAY_SPAM_SUSPECT),
};
#undef BINDER_HOST_RETURN

// next() copies each payload through secureTransaction, so that member has to be as large as any
// other in the union.
static_assert(sizeof(DriverReturn::secureTransaction) >= sizeof(binder_transaction_data) &&
                      sizeof(DriverReturn::secureTransaction) >= sizeof(binder_pri_ptr_cookie),
              "the largest payload must fit the union");

// Matches all 32 bits, including the size field encoded in the code.
const KnownReturn* findReturn(uint32_t code) {
    for (const KnownReturn& known : kKnownReturns) {
        if (known.code == code) return &known;
    }
    return nullptr;
}

}  // namespace

const char* returnCodeName(uint32_t code) {
    const KnownReturn* known = findReturn(code);
    return known != nullptr ? known->name : nullptr;
}

ReadOutcome ReturnReader::fail(const char* reason) {
    malformedReason_ = reason;
    return ReadOutcome::kMalformed;
}

ReadOutcome ReturnReader::next(DriverReturn* out) {
    if (malformedReason_ != nullptr) return ReadOutcome::kMalformed;
    // The end counts only on a command boundary; one to three leftover bytes are a truncated code
    // instead.
    if (position_ == size_) return ReadOutcome::kEnd;
    const size_t remaining = size_ - position_;
    uint32_t code = 0;
    if (remaining < sizeof code) return fail("truncated return code");
    std::memcpy(&code, data_ + position_, sizeof code);
    if (findReturn(code) == nullptr) return fail("unknown return code");
    // Equal to the size in our own constant, since the lookup matched the whole code.
    const size_t payloadSize = _IOC_SIZE(code);
    if (payloadSize > remaining - sizeof code) return fail("return payload overruns the buffer");
    out->code = code;
    if (payloadSize != 0) {
        // Union members share one address, so this fills whichever member the code names. Bytes
        // beyond the payload keep what an earlier command left in a reused `*out`.
        std::memcpy(&out->secureTransaction, data_ + position_ + sizeof code, payloadSize);
    }
    // A BR_NOOP moves the position by 4; a BR_DEAD_BINDER with its 8-byte cookie moves it by 12.
    position_ += sizeof code + payloadSize;
    return ReadOutcome::kReturn;
}

}  // namespace binder_host::kernel
