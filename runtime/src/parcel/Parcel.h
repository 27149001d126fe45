// The object behind the C type AParcel: a byte buffer with a data position and
// a side table of the binders written into it.
//
// Binders never live in the bytes. Where a binder was written the bytes hold
// only a marker, and the side table holds {offset, strong reference}; a read
// finds the binder in the table by its offset. Bytes that came from anywhere
// else (a peer, a caller's writeInt32) therefore cannot forge a binder. A
// transport converts the table into its own wire entries when a parcel leaves
// the process and rebuilds it with attachBinder() when one arrives.
//
// A parcel is used by one thread at a time. Nothing here throws.
#pragma once

#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "parcel/Endian.h"

struct AIBinder_Class;

struct AParcel {
  public:
    // The largest data size, in bytes.
    static constexpr size_t kMaxDataSize = 16 * 1024 * 1024;

    // Data is padded to 4 bytes. Callers bound `size` by kMaxDataSize (or
    // anything far below SIZE_MAX) first, so this cannot overflow.
    static constexpr size_t padded(size_t size) noexcept {
        return (size + 3) & ~static_cast<size_t>(3);
    }

    // The data bytes each binder takes at its offset.
    static constexpr size_t kObjectSize = 4;

    // One binder in the side table. The parcel owns one strong reference to
    // `binder` (never null); `offset` is the 4-aligned position of its marker.
    struct Object {
        uint32_t offset;
        AIBinder* binder;
    };

    AParcel() noexcept = default;
    ~AParcel();
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;

    const uint8_t* data() const noexcept { return data_; }
    size_t dataSize() const noexcept { return size_; }
    size_t dataPosition() const noexcept { return position_; }
    // Bytes from the position to the end of the data (0 past the end).
    size_t dataAvailable() const noexcept { return position_ < size_ ? size_ - position_ : 0; }
    // Any position; reads past the data fail, writes past it fill the gap
    // with zeros first (and fail beyond kMaxDataSize).
    void setDataPosition(size_t position) const noexcept { position_ = position; }

    // Drops all data and binders; the position goes back to 0.
    void clear() noexcept;

    // Makes the parcel as good as a new one, so its memory can serve again:
    // no data, binders or sensitivity; the binders are released now. A data
    // buffer of up to `keptCapacity` bytes and a side table for up to
    // `keptObjects` binders stay allocated; bytes that stay behind in them
    // are never readable again.
    void resetForReuse(size_t keptCapacity, size_t keptObjects) noexcept {
        // A parcel that carried plain data in its kept buffer, as most do,
        // has nothing to release or wipe.
        if (objectCount_ == 0 && !sensitive_ && capacity_ <= keptCapacity &&
            objectCapacity_ <= keptObjects) {
            size_ = 0;
            position_ = 0;
            forgetToken();
            return;
        }
        resetForReuseSlow(keptCapacity, keptObjects);
    }

    // The interface token that AIBinder_prepareTransaction put at the head
    // of the data: the class it names while its bytes [0, tokenEnd()) are
    // still exactly as written, null once anything may have changed them.
    // It lets a local call skip reading the token back; the bytes themselves
    // are always there, for whoever else reads or sends the parcel.
    const AIBinder_Class* tokenClass() const noexcept { return tokenClass_; }
    size_t tokenEnd() const noexcept { return tokenEnd_; }
    // Marks the data written so far, starting at 0, as `clazz`'s token.
    void markToken(const AIBinder_Class* clazz) noexcept {
        tokenClass_ = clazz;
        tokenEnd_ = size_;
    }

    // The parcel's bytes are wiped when they are freed (FLAG_CLEAR_BUF).
    void markSensitive() noexcept { sensitive_ = true; }

    // Appends `size` bytes at the position, then zero padding to 4 bytes.
    // STATUS_NO_MEMORY when the data would outgrow kMaxDataSize or memory is
    // exhausted; nothing is written then.
    binder_status_t writeBytes(const void* bytes, size_t size) noexcept {
        uint8_t* where = placeWrite(size);
        if (where == nullptr) return STATUS_NO_MEMORY;
        if (size > 0) std::memcpy(where, bytes, size);
        return STATUS_OK;
    }
    // Reserves `size` bytes (plus padding) at the position and hands back
    // where to write them; the padding is already zero. The caller must
    // write all `size` bytes: when the data grows they are not cleared first,
    // and whatever they hold would leave the process with the parcel. Null,
    // with nothing written, when the data would outgrow kMaxDataSize or
    // memory is exhausted (STATUS_NO_MEMORY).
    uint8_t* placeWrite(size_t size) noexcept {
        // Nearly every write appends with room to spare: no binder's marker
        // and no token in the way (tokenEnd_ <= size_), nothing to clear but
        // the padding. (capacity_ never exceeds kMaxDataSize, so padding a
        // size that fits cannot overflow.)
        if (position_ == size_ && size <= capacity_ - size_) {
            const size_t total = padded(size);
            if (total <= capacity_ - size_) {
                uint8_t* where = data_ + size_;
                // One word clears the padding; the caller overwrites the
                // rest of it.
                if (total != size) binder_host::storeLe32(where + total - 4, 0);
                size_ += total;
                position_ = size_;
                return where;
            }
        }
        return placeWriteSlow(size);
    }
    // placeWrite() with its failure as a status.
    binder_status_t writeInPlace(size_t size, uint8_t** bytes) noexcept {
        uint8_t* where = placeWrite(size);
        if (where == nullptr) return STATUS_NO_MEMORY;
        *bytes = where;
        return STATUS_OK;
    }
    binder_status_t writeInt32(int32_t value) noexcept {
        // The append of one word, the commonest write of all, on its own.
        // (An append never touches the token: tokenEnd_ <= size_.)
        if (position_ == size_ && capacity_ - size_ >= 4) {
            binder_host::storeLe32(data_ + size_, static_cast<uint32_t>(value));
            size_ += 4;
            position_ = size_;
            return STATUS_OK;
        }
        return writeInt32Slow(value);
    }
    binder_status_t writeInt64(int64_t value) noexcept;

    // Reads `size` bytes (plus padding) at the position without copying: the
    // pointer is valid until the parcel is next written or cleared.
    // STATUS_NOT_ENOUGH_DATA, position unchanged, when they are not there.
    binder_status_t readInPlace(size_t size, const uint8_t** bytes) const noexcept {
        const size_t available = dataAvailable();
        // The first test bounds `size`, so padding it cannot overflow.
        if (size > available || padded(size) > available) return STATUS_NOT_ENOUGH_DATA;
        *bytes = data_ + position_;
        position_ += padded(size);
        return STATUS_OK;
    }
    binder_status_t readInt32(int32_t* value) const noexcept {
        const uint8_t* bytes = nullptr;
        if (binder_status_t status = readInPlace(4, &bytes); status != STATUS_OK) return status;
        *value = static_cast<int32_t>(binder_host::loadLe32(bytes));
        return STATUS_OK;
    }
    binder_status_t readInt64(int64_t* value) const noexcept;

    // Strings: int32 byte length (-1 for null), then the bytes and a NUL,
    // padded to 4. `length` -1 writes a null string whatever `chars` is.
    binder_status_t writeString(const char* chars, int32_t length) noexcept;
    // Reads a string in place: `*chars` (NUL-terminated, may hold other NULs)
    // and `*length`; null and -1 for a null string. Valid like readInPlace.
    // STATUS_BAD_VALUE for a length below -1 or a missing NUL.
    binder_status_t readStringInPlace(const char** chars, int32_t* length) const noexcept;

    // A binder: a null binder is a null marker alone; any other binder is a
    // binder marker in the bytes plus a side-table entry holding a new strong
    // reference. Each marker is one int32, neither of them 0.
    binder_status_t writeStrongBinder(AIBinder* binder) noexcept;
    // On success `*binder` is a new strong reference owned by the caller, or
    // null. STATUS_BAD_TYPE (position unchanged) when no binder stands at the
    // position.
    binder_status_t readStrongBinder(AIBinder** binder) const noexcept;

    // For transports.
    //
    // The side table, ordered by offset; entries never overlap.
    const Object* objects() const noexcept { return objects_; }
    size_t objectCount() const noexcept { return objectCount_; }
    // Replaces the whole content with a copy of `size` bytes: position 0, no
    // binders. STATUS_NO_MEMORY above kMaxDataSize or when memory is exhausted.
    binder_status_t setData(const uint8_t* bytes, size_t size) noexcept;
    // Places `binder` (not null; the parcel takes its own strong reference) at
    // `offset` of the data set by setData(), writing the marker there. Each
    // binder takes 4 bytes of data; offsets must come in increasing order
    // without overlap, with the 4 bytes inside the data: STATUS_BAD_VALUE
    // otherwise, so a peer's malformed table is refused.
    binder_status_t attachBinder(uint32_t offset, AIBinder* binder) noexcept;

  private:
    // Small parcels (most requests and replies) live inside the object, so a
    // typical transaction needs one allocation per parcel.
    static constexpr size_t kInlineCapacity = 256;

    binder_status_t reserve(size_t capacity) noexcept;
    void resetForReuseSlow(size_t keptCapacity, size_t keptObjects) noexcept;
    // placeWrite() anywhere but at the end, for growth, gaps, binders and
    // the token in the way. Out of line, like writeInt32Slow(), so that the
    // callers' fast paths need no stack frame.
    uint8_t* placeWriteSlow(size_t size) noexcept;
    // writeInt32() through writeInPlace().
    binder_status_t writeInt32Slow(int32_t value) noexcept;
    // Makes [position_, position_ + size) writable, growing the data as
    // needed (a gap left by a position past the end is filled with zeros; the
    // new bytes themselves are the caller's to write) and dropping binders
    // whose marker it overlaps.
    binder_status_t prepareWrite(size_t size, uint8_t** where) noexcept;
    void dropObjectsFrom(size_t begin, size_t end) noexcept;
    binder_status_t reserveObjects(size_t count) noexcept;
    // Inserts an entry in offset order; room must be reserved.
    void insertObject(uint32_t offset, AIBinder* binder) noexcept;
    const Object* findObject(size_t offset) const noexcept;
    void releaseObjects() noexcept;
    void freeData() noexcept;
    void forgetToken() noexcept {
        tokenClass_ = nullptr;
        tokenEnd_ = 0;
    }

    uint8_t* data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = kInlineCapacity;
    mutable size_t position_ = 0;
    Object* objects_ = nullptr;
    size_t objectCount_ = 0;
    size_t objectCapacity_ = 0;
    bool sensitive_ = false;
    // See tokenClass(); tokenEnd_ never exceeds size_.
    const AIBinder_Class* tokenClass_ = nullptr;
    size_t tokenEnd_ = 0;
    alignas(8) uint8_t inline_[kInlineCapacity];
};
