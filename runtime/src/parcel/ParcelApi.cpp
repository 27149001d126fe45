// The C entry points for parcels: thin thunks into AParcel, plus the element
// encodings of scalars and arrays.
//
// Encodings: int32, uint32, float, bool (0 or 1), char16 and int8 scalars
// each take one 4-byte word (char16 zero-extended, int8 sign-extended);
// int64, uint64 and double take 8 bytes. Arrays are an int32 count (-1 for
// null) followed by the elements: 4 bytes each for int32, uint32, float and
// bool, 8 for int64, uint64 and double, and packed 2 and 1 bytes for char16
// and int8, padded to 4 at the end.
#include <android/binder_parcel.h>

#include <cstring>
#include <type_traits>

#include "parcel/Endian.h"
#include "parcel/Parcel.h"
#include "parcel/SpareParcels.h"
#include "status/Status.h"

using binder_host::loadLe32;
using binder_host::loadLe64;
using binder_host::storeLe32;
using binder_host::storeLe64;

namespace {

template <size_t kSize>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
    using Type = uint8_t;
};
template <>
struct UnsignedOfSize<2> {
    using Type = uint16_t;
};
template <>
struct UnsignedOfSize<4> {
    using Type = uint32_t;
};
template <>
struct UnsignedOfSize<8> {
    using Type = uint64_t;
};

// How one array element (or an 8-byte or float scalar) is stored: the
// little-endian bytes of its value, in its own size.
template <typename T>
struct Element {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>,
                  "bools have no storage of their own in the C API");
    static constexpr size_t kSize = sizeof(T);
    using Bits = typename UnsignedOfSize<kSize>::Type;

    static void store(uint8_t* p, T value) {
        Bits bits;
        std::memcpy(&bits, &value, kSize);
        if constexpr (kSize == 8) {
            storeLe64(p, bits);
        } else if constexpr (kSize == 4) {
            storeLe32(p, bits);
        } else {
            for (size_t i = 0; i < kSize; ++i)
                p[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    }
    static T load(const uint8_t* p) {
        Bits bits = 0;
        if constexpr (kSize == 8) {
            bits = loadLe64(p);
        } else if constexpr (kSize == 4) {
            bits = loadLe32(p);
        } else {
            for (size_t i = 0; i < kSize; ++i)
                bits |= static_cast<Bits>(p[i] << (8 * i));
        }
        T value;
        std::memcpy(&value, &bits, kSize);
        return value;
    }
};

// On a little-endian host every element is stored as its own bytes in
// memory, so whole arrays are copied in one go.
template <typename T>
void storeElements(uint8_t* elements, const T* data, size_t count) {
    if constexpr (binder_host::kHostIsLittleEndian) {
        std::memcpy(elements, data, count * sizeof(T));
    } else {
        for (size_t i = 0; i < count; ++i)
            Element<T>::store(elements + i * sizeof(T), data[i]);
    }
}

template <typename T>
void loadElements(T* data, const uint8_t* elements, size_t count) {
    if constexpr (binder_host::kHostIsLittleEndian) {
        std::memcpy(data, elements, count * sizeof(T));
    } else {
        for (size_t i = 0; i < count; ++i)
            data[i] = Element<T>::load(elements + i * sizeof(T));
    }
}

// Scalars of int32, uint32, bool, char16 and int8 each travel as one int32
// word; the conversions do the widening (bool to 0 or 1, char16 zero- and
// int8 sign-extended) and, on reads, the narrowing of whatever word a peer
// sent (any nonzero word is true).
template <typename T>
constexpr bool kTravelsAsWord = std::is_integral_v<T> && sizeof(T) <= 4;

template <typename T>
binder_status_t writeScalar(AParcel* parcel, T value) {
    if constexpr (kTravelsAsWord<T>) {
        return parcel->writeInt32(static_cast<int32_t>(value));
    } else {
        uint8_t* where = nullptr;
        if (binder_status_t status = parcel->writeInPlace(Element<T>::kSize, &where);
            status != STATUS_OK) {
            return status;
        }
        Element<T>::store(where, value);
        return STATUS_OK;
    }
}

template <typename T>
binder_status_t readScalar(const AParcel* parcel, T* value) {
    if constexpr (kTravelsAsWord<T>) {
        int32_t word = 0;
        if (binder_status_t status = parcel->readInt32(&word); status != STATUS_OK) return status;
        *value = static_cast<T>(word);
        return STATUS_OK;
    } else {
        const uint8_t* where = nullptr;
        if (binder_status_t status = parcel->readInPlace(Element<T>::kSize, &where);
            status != STATUS_OK) {
            return status;
        }
        *value = Element<T>::load(where);
        return STATUS_OK;
    }
}

// Bool array elements go through the caller's getter and setter, one word
// each.
constexpr size_t kBoolSize = 4;

// The element bytes of `count` elements, or false when they could never fit a
// parcel (so the product cannot overflow).
bool elementBytes(int32_t count, size_t elementSize, size_t* bytes) {
    const size_t n = static_cast<size_t>(count);
    if (n > (AParcel::kMaxDataSize - 4) / elementSize) return false;
    *bytes = n * elementSize;
    return true;
}

// Writes an array: the count (-1 for null), then `length` elements of
// `elementSize` bytes that `store(elements, length)` fills in. Count and
// elements are reserved in one step, so a failing write leaves nothing behind.
template <typename Store>
binder_status_t writeArrayWith(AParcel* parcel, const void* arrayData, int32_t length,
                               size_t elementSize, Store store) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && arrayData == nullptr) return STATUS_BAD_VALUE;
    if (length == -1) return parcel->writeInt32(-1);
    size_t bytes = 0;
    if (!elementBytes(length, elementSize, &bytes)) return STATUS_NO_MEMORY;
    uint8_t* where = parcel->placeWrite(4 + bytes);
    if (where == nullptr) return STATUS_NO_MEMORY;
    storeLe32(where, static_cast<uint32_t>(length));
    if (length > 0) store(where + 4, static_cast<size_t>(length));
    return STATUS_OK;
}

template <typename T>
binder_status_t writeArray(AParcel* parcel, const T* arrayData, int32_t length) {
    return writeArrayWith(parcel, arrayData, length, Element<T>::kSize,
                          [arrayData](uint8_t* elements, size_t count) {
                              storeElements(elements, arrayData, count);
                          });
}

binder_status_t writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                               AParcel_boolArrayGetter getter) {
    if (length > 0 && getter == nullptr) return STATUS_BAD_VALUE;
    return writeArrayWith(parcel, arrayData, length, kBoolSize,
                          [arrayData, getter](uint8_t* elements, size_t count) {
                              for (size_t i = 0; i < count; ++i) {
                                  storeLe32(elements + i * kBoolSize, getter(arrayData, i) ? 1 : 0);
                              }
                          });
}

// Reads an array: `allocate(count)` is asked for room only once the count is
// known to fit the bytes that are there, then `load(elements, count)` takes
// the elements. A refusal leaves the position where it was: for a null array
// it means the caller wanted one, otherwise that it had no memory. On any
// failure the position is where it was; on success it is after the
// elements' padding (after the count for a null array).
template <typename Allocate, typename Load>
binder_status_t readArrayWith(const AParcel* parcel, size_t elementSize, Allocate allocate,
                              Load load) {
    const size_t start = parcel->dataPosition();
    const size_t available = parcel->dataAvailable();
    if (available < 4) return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* at = parcel->data() + start;
    const int32_t count = static_cast<int32_t>(loadLe32(at));
    if (count < -1) return STATUS_BAD_VALUE;
    size_t bytes = 0;
    // A peer can send any count; this test comes before the allocator.
    if (count >= 0 &&
        (!elementBytes(count, elementSize, &bytes) || AParcel::padded(bytes) > available - 4)) {
        return STATUS_NOT_ENOUGH_DATA;
    }
    if (!allocate(count)) return count == -1 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
    if (count > 0) load(at + 4, static_cast<size_t>(count));
    parcel->setDataPosition(start + 4 + AParcel::padded(bytes));
    return STATUS_OK;
}

template <typename T>
binder_status_t readArray(const AParcel* parcel, void* arrayData,
                          bool (*allocator)(void*, int32_t, T**)) {
    T* buffer = nullptr;
    return readArrayWith(
            parcel, Element<T>::kSize,
            [&](int32_t count) {
                return allocator(arrayData, count, &buffer) && (count <= 0 || buffer != nullptr);
            },
            [&](const uint8_t* elements, size_t count) { loadElements(buffer, elements, count); });
}

binder_status_t readBoolArray(const AParcel* parcel, void* arrayData,
                              AParcel_boolArrayAllocator allocator,
                              AParcel_boolArraySetter setter) {
    return readArrayWith(
            parcel, kBoolSize, [&](int32_t count) { return allocator(arrayData, count); },
            [&](const uint8_t* elements, size_t count) {
                for (size_t i = 0; i < count; ++i) {
                    setter(arrayData, i, loadLe32(elements + i * kBoolSize) != 0);
                }
            });
}

// Any status but ok.
__attribute__((noinline)) binder_status_t writeErrorHeader(AParcel* parcel, const AStatus* status) {
    if (status->exception == EX_TRANSACTION_FAILED) return status->status;
    const size_t start = parcel->dataPosition();
    binder_status_t result = parcel->writeInt32(status->exception);
    if (result == STATUS_OK) {
        // An empty message travels as a null string.
        const std::string& message = status->message;
        result =
                message.empty() ? parcel->writeString(nullptr, -1)
                : message.size() > AParcel::kMaxDataSize
                        ? STATUS_NO_MEMORY
                        : parcel->writeString(message.data(), static_cast<int32_t>(message.size()));
    }
    if (result == STATUS_OK && status->exception == EX_SERVICE_SPECIFIC) {
        result = parcel->writeInt32(status->serviceSpecific);
    }
    if (result != STATUS_OK) parcel->setDataPosition(start);
    return result;
}

// Any header, ok ones too; the caller tried the ok one first.
__attribute__((noinline)) binder_status_t readHeader(const AParcel* parcel, AStatus** status) {
    const size_t start = parcel->dataPosition();
    int32_t exception = 0;
    if (binder_status_t result = parcel->readInt32(&exception); result != STATUS_OK) return result;
    if (exception == EX_NONE) {
        *status = binder_host::okStatus();
        return STATUS_OK;
    }
    const char* message = nullptr;
    int32_t length = 0;
    int32_t serviceSpecific = 0;
    // A transport failure is never written, so a peer sending one is
    // malformed.
    binder_status_t result = exception == EX_TRANSACTION_FAILED
                                     ? STATUS_BAD_VALUE
                                     : parcel->readStringInPlace(&message, &length);
    if (result == STATUS_OK && exception == EX_SERVICE_SPECIFIC) {
        result = parcel->readInt32(&serviceSpecific);
    }
    if (result == STATUS_OK) {
        *status = binder_host::makeStatus(exception, STATUS_OK, serviceSpecific, message,
                                          length > 0 ? static_cast<size_t>(length) : 0);
        if (*status == nullptr) result = STATUS_NO_MEMORY;
    }
    if (result != STATUS_OK) parcel->setDataPosition(start);
    return result;
}

}  // namespace

// The library is built with hidden visibility; the C API is what it exports
// (the version script names each symbol).
#pragma GCC visibility push(default)
extern "C" {

AParcel* AParcel_create(void) {
    return binder_host::newParcel();
}

void AParcel_delete(AParcel* parcel) {
    binder_host::deleteParcel(parcel);
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (position < 0) return STATUS_BAD_VALUE;
    parcel->setDataPosition(static_cast<size_t>(position));
    return STATUS_OK;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    // Positions only come from int32 values and bounded writes.
    return static_cast<int32_t>(parcel->dataPosition());
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->dataSize());
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    return parcel->writeStrongBinder(binder);
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    return parcel->readStrongBinder(binder);
}

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (status->exception == EX_NONE) return parcel->writeInt32(EX_NONE);
    return writeErrorHeader(parcel, status);
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    // An ok header, the word EX_NONE alone, read on its own.
    if (parcel->dataAvailable() >= 4 &&
        loadLe32(parcel->data() + parcel->dataPosition()) == static_cast<uint32_t>(EX_NONE)) {
        parcel->setDataPosition(parcel->dataPosition() + 4);
        *status = binder_host::okStatus();
        return STATUS_OK;
    }
    return readHeader(parcel, status);
}

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    return parcel->writeString(string, length);
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    const size_t start = parcel->dataPosition();
    const char* chars = nullptr;
    int32_t length = 0;
    if (binder_status_t status = parcel->readStringInPlace(&chars, &length); status != STATUS_OK) {
        return status;
    }
    char* buffer = nullptr;
    if (chars == nullptr) {
        if (allocator(stringData, -1, &buffer)) return STATUS_OK;
        parcel->setDataPosition(start);
        return STATUS_UNEXPECTED_NULL;
    }
    // The NUL is there: readStringInPlace checked it.
    const size_t withNul = static_cast<size_t>(length) + 1;
    if (!allocator(stringData, length + 1, &buffer) || buffer == nullptr) {
        parcel->setDataPosition(start);
        return STATUS_NO_MEMORY;
    }
    std::memcpy(buffer, chars, withNul);
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
    return writeScalar(parcel, value);
}
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
    return writeScalar(parcel, value);
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
    return readScalar(parcel, value);
}
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
    return readScalar(parcel, value);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length);
}

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
    return writeBoolArray(parcel, arrayData, length, getter);
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
    return readArray(parcel, arrayData, allocator);
}

binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
    return readBoolArray(parcel, arrayData, allocator, setter);
}

}  // extern "C"
#pragma GCC visibility pop
