// Reads the return commands (BR_*) the binder driver wrote into a thread's
// read buffer: each a 32-bit code followed by a payload whose size the code
// implies. The driver is outside the process, so every code is looked up in
// the table of codes this protocol version has and every payload is checked
// to lie within what the driver said it wrote.
#pragma once

#include <linux/android/binder.h>

#include <cstddef>
#include <cstdint>

namespace binder_host::kernel {

// One return command with its payload, copied out of the read buffer (which
// need not be aligned for the payload's type). Only the member that the
// code names is set.
struct DriverReturn {
    uint32_t code = 0;
    union {
        binder_transaction_data transaction;               // BR_TRANSACTION, BR_REPLY
        binder_transaction_data_secctx secureTransaction;  // BR_TRANSACTION_SEC_CTX
        binder_ptr_cookie object;                          // BR_INCREFS, BR_ACQUIRE, ...
        binder_pri_ptr_cookie attempt;                     // BR_ATTEMPT_ACQUIRE
        binder_uintptr_t cookie;                           // BR_DEAD_BINDER, ...DONE
        int32_t value;                                     // BR_ERROR, BR_ACQUIRE_RESULT
    };
    DriverReturn() : secureTransaction{} {}
};

enum class ReadOutcome {
    kReturn,     // `*out` holds the next command
    kEnd,        // every byte was read
    kMalformed,  // the rest cannot be read; malformedReason() says why
};

// Reads `size` bytes at `data`, the count the driver reported (read_consumed),
// which the caller has checked against its buffer. Not thread-safe; the
// bytes must outlive the reader.
class ReturnReader {
  public:
    ReturnReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Once kMalformed, stays kMalformed: a stream whose framing is lost has
    // no next command.
    [[nodiscard]] ReadOutcome next(DriverReturn* out);

    // A fixed text, valid for the program's life; null unless malformed.
    const char* malformedReason() const { return malformedReason_; }

    // The offset of the next command to read.
    size_t position() const { return position_; }

  private:
    ReadOutcome fail(const char* reason);

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    const char* malformedReason_ = nullptr;
};

// The name of a BR_ code for messages ("BR_REPLY"), or null for a code the
// protocol does not have.
const char* returnCodeName(uint32_t code);

}  // namespace binder_host::kernel
