/*
 * Decides whether the addresses and sizes of a driver transaction can be used, and only then hands
 * out pointers to them. The ranges come first, then the alignment, and only then is the offset
 * table read, as reading it earlier could touch memory outside the mapping.
 */
#include "transport/kernel/ReceivedTransaction.h"

namespace binder_host::kernel {

namespace {

// True when [address, address + size) lies within the mapping; written so
// that no sum can wrap.
bool insideMapping(binder_uintptr_t address, binder_size_t size, ReceiveMapping mapping) {
    if (address < mapping.base) return false;
    const binder_uintptr_t offset = address - mapping.base;
    // With base 0x1000 and size 0x100, address 0x10f0 passes for 0x10 bytes and fails for 0x11. An
    // empty range right at the end passes.
    return offset <= mapping.size && size <= mapping.size - offset;
}

}  // namespace

ReceivedCheck checkReceivedTransaction(const binder_transaction_data& transaction,
                                       ReceiveMapping mapping, ReceivedTransaction* out) {
    *out = ReceivedTransaction{};
    out->buffer = transaction.data.ptr.buffer;
    const binder_uintptr_t data = transaction.data.ptr.buffer;
    const binder_uintptr_t offsets = transaction.data.ptr.offsets;
    if (!insideMapping(data, transaction.data_size, mapping)) return ReceivedCheck::kOutsideMapping;
    // Applies with no offsets as well: the pointer must lie in the mapping even when offsets_size
    // is 0.
    if (!insideMapping(offsets, transaction.offsets_size, mapping)) {
        return ReceivedCheck::kOutsideMapping;
    }
    if (offsets % alignof(binder_size_t) != 0 ||
        transaction.offsets_size % sizeof(binder_size_t) != 0) {
        return ReceivedCheck::kMisalignedOffsets;
    }
    const auto* offsetTable = reinterpret_cast<const binder_size_t*>(offsets);
    const size_t offsetCount = transaction.offsets_size / sizeof(binder_size_t);
    for (size_t i = 0; i < offsetCount; ++i) {
        const binder_size_t at = offsetTable[i];
        // The first test keeps the subtraction from wrapping. With 24 bytes of data and a 4-byte
        // header the last offset allowed is 20; room for the whole object is left to decodeWire().
        if (transaction.data_size < sizeof(binder_object_header) ||
            at > transaction.data_size - sizeof(binder_object_header)) {
            return ReceivedCheck::kOffsetOutOfRange;
        }
    }
    out->data = reinterpret_cast<const uint8_t*>(data);
    out->dataSize = transaction.data_size;
    out->offsets = offsetTable;
    out->offsetCount = offsetCount;
    return ReceivedCheck::kOk;
}

const char* receivedCheckName(ReceivedCheck check) {
    switch (check) {
        case ReceivedCheck::kOk:
            return "ok";
        case ReceivedCheck::kOutsideMapping:
            return "data or offsets outside the receive mapping";
        case ReceivedCheck::kMisalignedOffsets:
            return "misaligned object offsets";
        case ReceivedCheck::kOffsetOutOfRange:
            return "object offset past the data";
    }
    return "unknown check";
}

}  // namespace binder_host::kernel
