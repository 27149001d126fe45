/*
 * Holds the parts of the parcel that are too large or too rare for its header: growing and freeing
 * the buffer, the sorted table of binders, strings, and the calls transports use. A write that is
 * no plain append passes through prepareWrite(), which drops the token and the binders it
 * overwrites before the caller stores bytes. Reads move position_ even on a const parcel, and a
 * failed read puts it back. The table owns one strong reference per entry, so entries leave it
 * only together with a decStrong().
 */
#include "parcel/Parcel.h"

#include <string.h>
#include <cstdlib>
#include <cstring>

#include "object/Binder.h"
#include "parcel/Endian.h"

namespace {

// What the bytes hold where a binder was written ("BNDR" and "BNUL" in byte
// order). The binder itself is in the side table; its marker without an entry
// reads as no binder at all. Neither marker is 0, so a read of a binder where
// plain data stands fails instead of giving a null binder.
constexpr int32_t kBinderMarker = 0x52444e42;
constexpr int32_t kNullBinderMarker = 0x4c554e42;
constexpr size_t kBinderSize = AParcel::kObjectSize;

}  // namespace

using binder_host::loadLe64;
using binder_host::storeLe32;
using binder_host::storeLe64;

// The references go first, because releaseObjects() walks the table that is freed next.
AParcel::~AParcel() {
    releaseObjects();
    std::free(objects_);
    freeData();
}

// Wiping needs the old size_, so it comes before the size is zeroed. The buffer, the table's
// memory and the sensitive mark all stay, so data written later is wiped too.
void AParcel::clear() noexcept {
    releaseObjects();
    if (sensitive_) explicit_bzero(data_, size_);
    size_ = 0;
    position_ = 0;
    forgetToken();
}

void AParcel::resetForReuseSlow(size_t keptCapacity, size_t keptObjects) noexcept {
    // Runs while sensitive_ is still set; clearing the flag first would leave the old bytes in a
    // kept buffer unwiped.
    clear();
    if (capacity_ > keptCapacity) freeData();
    sensitive_ = false;
    if (objectCapacity_ > keptObjects) {
        std::free(objects_);
        objects_ = nullptr;
        objectCapacity_ = 0;
    }
}

void AParcel::freeData() noexcept {
    if (sensitive_) explicit_bzero(data_, size_);
    if (data_ != inline_) std::free(data_);
    // Falling back to the inline buffer leaves the parcel usable, with no null data_ to test for.
    data_ = inline_;
    capacity_ = kInlineCapacity;
    size_ = 0;
    forgetToken();
}

void AParcel::releaseObjects() noexcept {
    const size_t count = objectCount_;
    // The table counts as empty before the first release, so code run by a dying binder would not
    // find entries already given up.
    objectCount_ = 0;
    for (size_t i = 0; i < count; ++i)
        objects_[i].binder->decStrong();
}

// Callers pass at most kMaxDataSize, so the cap below never cuts under the request. From 256
// bytes, a request for 300 gives 512 and one for 2000 gives 2000. On failure the old buffer is
// untouched.
binder_status_t AParcel::reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) return STATUS_OK;
    // Doubling keeps appends amortized O(1); the cap keeps a parcel near its
    // limit from reserving twice the limit.
    size_t grown = capacity_ * 2;
    if (grown < capacity) grown = capacity;
    if (grown > kMaxDataSize) grown = kMaxDataSize;
    // A new block and a copy, not realloc(), which could free the old block before its sensitive
    // bytes are wiped.
    auto* fresh = static_cast<uint8_t*>(std::malloc(grown));
    if (fresh == nullptr) return STATUS_NO_MEMORY;
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    if (sensitive_) explicit_bzero(data_, size_);
    if (data_ != inline_) std::free(data_);
    data_ = fresh;
    capacity_ = grown;
    return STATUS_OK;
}

binder_status_t AParcel::prepareWrite(size_t size, uint8_t** where) noexcept {
    // position_ may be any size_t, so the test subtracts from the limit; position_ + size could
    // wrap.
    if (size > kMaxDataSize || position_ > kMaxDataSize - size) return STATUS_NO_MEMORY;
    const size_t end = position_ + size;
    if (position_ < tokenEnd_) forgetToken();
    if (end > size_) {
        if (reserve(end) != STATUS_OK) return STATUS_NO_MEMORY;
        // With 8 bytes of data and the position at 20, bytes 8 to 19 are zeroed, so stale memory
        // never becomes data.
        if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
        size_ = end;
    }
    dropObjectsFrom(position_, end);
    *where = data_ + position_;
    return STATUS_OK;
}

// Drops the entries whose 4 marker bytes overlap [begin, end). With entries at 0, 8 and 12, a
// write to [8, 12) gives first = 1 and last = 2, so only the one at 8 goes.
void AParcel::dropObjectsFrom(size_t begin, size_t end) noexcept {
    // Appending past the last binder is the common case.
    if (objectCount_ == 0 || objects_[objectCount_ - 1].offset + kBinderSize <= begin) return;
    size_t first = 0;
    while (first < objectCount_ && objects_[first].offset + kBinderSize <= begin)
        ++first;
    size_t last = first;
    while (last < objectCount_ && objects_[last].offset < end)
        ++last;
    if (first == last) return;
    for (size_t i = first; i < last; ++i)
        objects_[i].binder->decStrong();
    std::memmove(objects_ + first, objects_ + last, (objectCount_ - last) * sizeof(Object));
    objectCount_ -= last - first;
}

// Capacity runs 4, 8, 16 and so on. If realloc() fails, the old table remains valid and owned.
binder_status_t AParcel::reserveObjects(size_t count) noexcept {
    if (count <= objectCapacity_) return STATUS_OK;
    size_t grown = objectCapacity_ == 0 ? 4 : objectCapacity_ * 2;
    if (grown < count) grown = count;
    auto* fresh = static_cast<Object*>(std::realloc(objects_, grown * sizeof(Object)));
    if (fresh == nullptr) return STATUS_NO_MEMORY;
    objects_ = fresh;
    objectCapacity_ = grown;
    return STATUS_OK;
}

// Searches from the back, as new binders mostly come last. Putting 12 among 0, 8 and 16 moves only
// 16. The caller has made sure that no entry overlaps the new one.
void AParcel::insertObject(uint32_t offset, AIBinder* binder) noexcept {
    size_t at = objectCount_;
    while (at > 0 && objects_[at - 1].offset > offset)
        --at;
    std::memmove(objects_ + at + 1, objects_ + at, (objectCount_ - at) * sizeof(Object));
    objects_[at] = Object{offset, binder};
    ++objectCount_;
    binder->incStrong();
}

// A lower-bound search that relies on the offset order. Only an exact offset matches, so a
// position inside a marker finds nothing.
const AParcel::Object* AParcel::findObject(size_t offset) const noexcept {
    size_t low = 0;
    size_t high = objectCount_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (objects_[middle].offset < offset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < objectCount_ && objects_[low].offset == offset ? &objects_[low] : nullptr;
}

__attribute__((noinline)) uint8_t* AParcel::placeWriteSlow(size_t size) noexcept {
    if (size > kMaxDataSize) return nullptr;
    const size_t total = padded(size);
    uint8_t* where = nullptr;
    if (prepareWrite(total, &where) != STATUS_OK) return nullptr;
    // For 5 bytes total is 8, and the last 3 are zeroed here; the caller fills the rest.
    if (total != size) std::memset(where + size, 0, total - size);
    position_ += total;
    return where;
}

__attribute__((noinline)) binder_status_t AParcel::writeInt32Slow(int32_t value) noexcept {
    // Skips the inline attempt in placeWrite(), since writeInt32() has already found that a plain
    // append won't do.
    uint8_t* where = placeWriteSlow(4);
    if (where == nullptr) return STATUS_NO_MEMORY;
    storeLe32(where, static_cast<uint32_t>(value));
    return STATUS_OK;
}

binder_status_t AParcel::writeInt64(int64_t value) noexcept {
    uint8_t* where = nullptr;
    if (binder_status_t status = writeInPlace(8, &where); status != STATUS_OK) return status;
    // Data is aligned to 4 bytes only, so this may not be an 8-byte boundary; the store works at
    // any alignment.
    storeLe64(where, static_cast<uint64_t>(value));
    return STATUS_OK;
}

binder_status_t AParcel::readInt64(int64_t* value) const noexcept {
    const uint8_t* bytes = nullptr;
    if (binder_status_t status = readInPlace(8, &bytes); status != STATUS_OK) return status;
    *value = static_cast<int64_t>(loadLe64(bytes));
    return STATUS_OK;
}

binder_status_t AParcel::writeString(const char* chars, int32_t length) noexcept {
    if (length == -1) return writeInt32(-1);
    if (length < 0 || (chars == nullptr && length > 0)) return STATUS_BAD_VALUE;
    const size_t size = static_cast<size_t>(length);
    if (size > kMaxDataSize) return STATUS_NO_MEMORY;
    // One reservation for length, bytes and NUL, so a failure writes nothing.
    uint8_t* where = nullptr;
    // "abcd" asks for 4 + 4 + 1 = 9 bytes and takes 12 with padding.
    if (binder_status_t status = writeInPlace(4 + size + 1, &where); status != STATUS_OK) {
        return status;
    }
    storeLe32(where, static_cast<uint32_t>(length));
    if (size > 0) std::memcpy(where + 4, chars, size);
    where[4 + size] = '\0';
    return STATUS_OK;
}

binder_status_t AParcel::readStringInPlace(const char** chars, int32_t* length) const noexcept {
    const size_t start = position_;
    int32_t count = 0;
    if (binder_status_t status = readInt32(&count); status != STATUS_OK) return status;
    if (count == -1) {
        *chars = nullptr;
        *length = -1;
        return STATUS_OK;
    }
    // A peer can send any length: refuse it before it is used for anything.
    binder_status_t status = STATUS_BAD_VALUE;
    const uint8_t* bytes = nullptr;
    if (count >= 0) {
        const size_t size = static_cast<size_t>(count);
        // Strictly less, because the NUL needs one byte beyond the string; it also keeps size + 1
        // from overflowing.
        status = size < dataAvailable() ? readInPlace(size + 1, &bytes) : STATUS_NOT_ENOUGH_DATA;
        if (status == STATUS_OK && bytes[size] != '\0') status = STATUS_BAD_VALUE;
    }
    if (status != STATUS_OK) {
        // The length word, and perhaps the string, has been consumed by now, so the position must
        // be rewound.
        position_ = start;
        return status;
    }
    *chars = reinterpret_cast<const char*>(bytes);
    *length = count;
    return STATUS_OK;
}

binder_status_t AParcel::writeStrongBinder(AIBinder* binder) noexcept {
    if (binder == nullptr) return writeInt32(kNullBinderMarker);
    // Room in the table first: once the marker is written nothing may fail.
    if (reserveObjects(objectCount_ + 1) != STATUS_OK) return STATUS_NO_MEMORY;
    // Taken before writeInPlace() moves the position; the entry must name where the marker starts.
    const size_t offset = position_;
    uint8_t* where = nullptr;
    if (binder_status_t status = writeInPlace(kBinderSize, &where); status != STATUS_OK) {
        return status;
    }
    storeLe32(where, static_cast<uint32_t>(kBinderMarker));
    insertObject(static_cast<uint32_t>(offset), binder);
    return STATUS_OK;
}

binder_status_t AParcel::readStrongBinder(AIBinder** binder) const noexcept {
    const size_t start = position_;
    int32_t marker = 0;
    if (binder_status_t status = readInt32(&marker); status != STATUS_OK) return status;
    if (marker == kNullBinderMarker) {
        *binder = nullptr;
        return STATUS_OK;
    }
    // Marker and table must agree, and the lookup uses start because readInt32() has moved on.
    const Object* object = marker == kBinderMarker ? findObject(start) : nullptr;
    if (object == nullptr) {
        position_ = start;
        return STATUS_BAD_TYPE;
    }
    // The caller gets its own reference and the table keeps its one, so the same binder can be
    // read again.
    object->binder->incStrong();
    *binder = object->binder;
    return STATUS_OK;
}

// The old content goes before the checks, so a failure leaves an empty parcel. `bytes` must not
// point into this parcel, whose buffer may be wiped or replaced before the copy.
binder_status_t AParcel::setData(const uint8_t* bytes, size_t size) noexcept {
    releaseObjects();
    if (sensitive_) explicit_bzero(data_, size_);
    size_ = 0;
    position_ = 0;
    forgetToken();
    if (size > kMaxDataSize) return STATUS_NO_MEMORY;
    if (reserve(size) != STATUS_OK) return STATUS_NO_MEMORY;
    if (size > 0) std::memcpy(data_, bytes, size);
    size_ = size;
    return STATUS_OK;
}

binder_status_t AParcel::attachBinder(uint32_t offset, AIBinder* binder) noexcept {
    // Testing size_ first keeps the subtraction from wrapping. With 12 bytes of data the last
    // valid offset is 8.
    if (binder == nullptr || size_ < kBinderSize || offset > size_ - kBinderSize) {
        return STATUS_BAD_VALUE;
    }
    // After an entry at 8 the next may start at 12 or later. Comparing with the last entry alone
    // is enough, as the table is sorted.
    if (objectCount_ > 0 && offset < objects_[objectCount_ - 1].offset + kBinderSize) {
        return STATUS_BAD_VALUE;
    }
    if (reserveObjects(objectCount_ + 1) != STATUS_OK) return STATUS_NO_MEMORY;
    // The marker is about to overwrite token bytes, so the token no longer stands as written.
    if (offset < tokenEnd_) forgetToken();
    storeLe32(data_ + offset, static_cast<uint32_t>(kBinderMarker));
    insertObject(offset, binder);
    return STATUS_OK;
}
