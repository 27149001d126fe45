// A transaction or reply the driver placed in our receive mapping, checked
// before any byte of it is read: the driver reports where its data and
// offsets lie, and those addresses are only trusted once they are inside
// the mapping.
#pragma once

#include <linux/android/binder.h>

#include <cstddef>
#include <cstdint>

namespace binder_host::kernel {

// The receive mapping of one open device (BinderDevice::receiveMapping()).
struct ReceiveMapping {
    uintptr_t base = 0;
    size_t size = 0;
};

// A view into the mapping; valid until the buffer is given back with
// BC_FREE_BUFFER (`buffer` is the address to give back).
struct ReceivedTransaction {
    binder_uintptr_t buffer = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    const binder_size_t* offsets = nullptr;  // aligned: the driver aligns them
    size_t offsetCount = 0;
};

enum class ReceivedCheck {
    kOk,
    kOutsideMapping,     // data or offsets do not lie within the mapping
    kMisalignedOffsets,  // offsets not 8-aligned or not a whole number of entries
    kOffsetOutOfRange,   // an object offset points past the data's last object header
};

// Checks `transaction` (from a BR_TRANSACTION or BR_REPLY) against `mapping`
// and, when it passes, fills `*out`. Each object offset must leave room for
// at least an object header. A buffer that fails is still the driver's to
// free: `out->buffer` is set either way.
[[nodiscard]] ReceivedCheck checkReceivedTransaction(const binder_transaction_data& transaction,
                                                     ReceiveMapping mapping,
                                                     ReceivedTransaction* out);

const char* receivedCheckName(ReceivedCheck check);

}  // namespace binder_host::kernel
