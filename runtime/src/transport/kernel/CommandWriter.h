// The commands a thread hands the binder driver in one BINDER_WRITE_READ:
// each a 32-bit BC_* code followed by its payload, packed in a byte buffer.
#pragma once

#include <linux/android/binder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binder_host::kernel {

// Not thread-safe: one writer per thread that talks to the driver. The
// buffer keeps its capacity across clear(), so a thread that reuses its
// writer allocates only while its largest batch grows.
class CommandWriter {
  public:
    void enterLooper() { appendCode(BC_ENTER_LOOPER); }
    void registerLooper() { appendCode(BC_REGISTER_LOOPER); }
    void exitLooper() { appendCode(BC_EXIT_LOOPER); }

    // The transaction's data and offsets must stay valid until the driver
    // has consumed the command (the next writeRead that includes it).
    void transaction(const binder_transaction_data& transaction) {
        append<BC_TRANSACTION>(transaction);
    }
    void reply(const binder_transaction_data& reply) { append<BC_REPLY>(reply); }

    // Gives back a buffer the driver placed in our mapping (BR_TRANSACTION,
    // BR_REPLY); the driver keeps it allocated until then.
    void freeBuffer(binder_uintptr_t buffer) { append<BC_FREE_BUFFER>(buffer); }

    void increfs(uint32_t handle) { append<BC_INCREFS>(handle); }
    void acquire(uint32_t handle) { append<BC_ACQUIRE>(handle); }
    void release(uint32_t handle) { append<BC_RELEASE>(handle); }
    void decrefs(uint32_t handle) { append<BC_DECREFS>(handle); }
    // Acknowledge a BR_INCREFS / BR_ACQUIRE for one of our objects.
    void increfsDone(binder_uintptr_t ptr, binder_uintptr_t cookie) {
        append<BC_INCREFS_DONE>(binder_ptr_cookie{ptr, cookie});
    }
    void acquireDone(binder_uintptr_t ptr, binder_uintptr_t cookie) {
        append<BC_ACQUIRE_DONE>(binder_ptr_cookie{ptr, cookie});
    }

    void requestDeathNotification(uint32_t handle, binder_uintptr_t cookie) {
        append<BC_REQUEST_DEATH_NOTIFICATION>(binder_handle_cookie{handle, cookie});
    }
    void clearDeathNotification(uint32_t handle, binder_uintptr_t cookie) {
        append<BC_CLEAR_DEATH_NOTIFICATION>(binder_handle_cookie{handle, cookie});
    }
    void deadBinderDone(binder_uintptr_t cookie) { append<BC_DEAD_BINDER_DONE>(cookie); }

    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void clear() { bytes_.clear(); }

    // Drops the first `count` bytes, the ones the driver reported consumed
    // (all of them after a successful call; fewer when it failed part-way).
    // A count beyond the buffer, which the driver never reports, empties it.
    void dropConsumed(size_t count);

  private:
    void appendCode(uint32_t code);

    template <uint32_t code, typename Payload>
    void append(const Payload& payload) {
        // The code carries its payload's size; the driver reads exactly that.
        static_assert(_IOC_SIZE(code) == sizeof(Payload), "payload does not match the command");
        appendCode(code);
        appendBytes(&payload, sizeof payload);
    }
    void appendBytes(const void* bytes, size_t size);

    std::vector<uint8_t> bytes_;
};

}  // namespace binder_host::kernel
