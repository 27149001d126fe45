/*
 * Allocators that let the parcel's array and string reads fill standard
 * containers, and read/write helpers built on them.
 *
 * Header-only; uses the C API alone.
 */
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ndk {

namespace impl {

/* Runs `resize` and answers whether it succeeded: the allocators are called
 * from C, so no exception may leave them. */
template <typename Resize>
bool resizeWithoutThrowing(Resize&& resize) {
#if defined(__cpp_exceptions)
    try {
        resize();
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
#else
    resize();
#endif
    return true;
}

}  // namespace impl

/* AParcel_stringAllocator for a std::string (`stringData`). `length` counts
 * the terminating NUL, so the string is sized to length - 1 bytes and its
 * buffer, which has room for the NUL after them, handed back. A length of 0
 * or less (-1: a null string) is refused and the string left untouched. */
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) return false;
    std::string* string = static_cast<std::string*>(stringData);
    if (!impl::resizeWithoutThrowing(
                [&] { string->resize(static_cast<std::size_t>(length) - 1); })) {
        return false;
    }
    *buffer = string->data();
    return true;
}

namespace impl {

/* AParcel_stdVectorAllocator's resize, out of line so that the allocator's
 * own path for a list that keeps its count needs no stack frame. */
template <typename T>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool resizeVector(std::vector<T>* vector, std::size_t count, T** outBuffer) {
    if (!resizeWithoutThrowing([&] {
            // A vector without storage, as a new list read into has, is made
            // at its size in one step; resizing it would take the way of a
            // growing vector to the same elements.
            if (vector->capacity() == 0 && count > 0) {
                std::vector<T>(count).swap(*vector);
            } else {
                vector->resize(count);
            }
        })) {
        return false;
    }
    *outBuffer = vector->data();
    return true;
}

}  // namespace impl

/* An array allocator (AParcel_int32ArrayAllocator and its kin) for a
 * std::vector<T> (`vectorData`). A negative count (-1: a null array) is
 * refused and the vector and `*outBuffer` left untouched. Otherwise the
 * vector is resized to exactly `length` elements (growing appends zeros,
 * shrinking drops from the end) and its storage handed back, null allowed
 * for an empty vector. */
template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no contiguous storage");
    if (length < 0) return false;
    std::vector<T>* vector = static_cast<std::vector<T>*>(vectorData);
    const std::size_t count = static_cast<std::size_t>(length);
    // A list read again at the count it had, as a kept list or a caller's
    // reused result is, needs no resize.
    if (vector->size() == count) {
        *outBuffer = vector->data();
        return true;
    }
    return impl::resizeVector(vector, count, outBuffer);
}

/* Writes `string`'s bytes (never a null string). STATUS_BAD_VALUE when it is
 * longer than a parcel length can say; otherwise AParcel_writeString's code. */
inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& string) {
    if (string.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    return ::AParcel_writeString(parcel, string.data(), static_cast<int32_t>(string.size()));
}

/* Reads a string into `*string`; a null string fails with
 * STATUS_UNEXPECTED_NULL. On failure `*string` may have been resized. */
inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* string) {
    return ::AParcel_readString(parcel, string, AParcel_stdStringAllocator);
}

/* Writes `vector` as an int32 array (never a null array). STATUS_BAD_VALUE
 * when it has more elements than a parcel count can say; otherwise
 * AParcel_writeInt32Array's code. */
inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int32_t>& vector) {
    if (vector.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    return ::AParcel_writeInt32Array(parcel, vector.data(), static_cast<int32_t>(vector.size()));
}

/* Reads an int32 array into `*vector`, sized to the count read; a null array
 * fails with STATUS_UNEXPECTED_NULL and leaves `*vector` untouched. */
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int32_t>* vector) {
    return ::AParcel_readInt32Array(parcel, vector, AParcel_stdVectorAllocator<int32_t>);
}

}  // namespace ndk
