/*
 * Turns a string of operation bytes into reads on one parcel and aborts as soon as a read breaks
 * the parcel's bounds. For each byte, runParcelReads measures the data left into an Offer, picks a
 * read and passes it a fresh sink; the NDK hands that sink back to the allocator callbacks as
 * their void pointer, and they check and store there. Between operations only the parcel's data
 * position and the rest of the input carry over. A failed read does not end the run: the next one
 * starts wherever the position then stands.
 */
#include "ParcelReads.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <cstring>
#include <memory>

#include "FuzzCheck.h"

namespace orbatune::fuzz {
namespace {

// What an allocator may be offered: every element takes at least one byte of
// the data that is left, so no count beyond that can be genuine.
struct Offer {
    int32_t available;  // bytes from the position to the end of the data
    bool refuse;        // answer false to everything
    // Counts within a single read, since each sink holds its own copy of the Offer.
    int calls = 0;
};

void checkOffer(Offer* offer, int32_t length) {
    FUZZ_CHECK(++offer->calls == 1, "allocator called twice in one read");
    // A length of -1 announces a null array or string, so it is valid; anything lower is not.
    FUZZ_CHECK(length >= -1, "allocator offered a length below -1");
    // The bound is loose for wide elements, and the bytes left still include the length word. With
    // 12 bytes left a length of 12 passes and 13 aborts, even for int64_t.
    FUZZ_CHECK(length <= offer->available, "allocator offered more than the data can hold");
}

// Storage of exactly the size asked for, so that AddressSanitizer sees any
// write past it.
template <typename T>
struct ArraySink {
    explicit ArraySink(Offer o) : offer(o) {}
    Offer offer;
    std::unique_ptr<T[]> storage;
    // Stays -1 when the allocator is never called, refuses, or is offered null.
    int32_t length = -1;
};

// The type the NDK expects of an array allocator, with the sink as its data pointer. The parcel
// writes the elements through the returned buffer itself, so overruns are left to the sanitizer to
// catch.
template <typename T>
bool allocateArray(void* data, int32_t length, T** buffer) {
    auto* sink = static_cast<ArraySink<T>*>(data);
    checkOffer(&sink->offer, length);
    // Refusing comes after the checks, so a bad length aborts even when the answer would have been
    // false.
    if (sink->offer.refuse) return false;
    sink->length = length;
    // A null array is taken as null, an empty one gets no storage.
    sink->storage.reset(length > 0 ? new T[length] : nullptr);
    *buffer = sink->storage.get();
    return true;
}

// Bool arrays need a sink of their own because the parcel gets no buffer for them: it asks for
// room through allocateBools, then delivers the values one by one through setBool.
struct BoolSink {
    explicit BoolSink(Offer o) : offer(o) {}
    Offer offer;
    std::unique_ptr<bool[]> storage;
    int32_t length = -1;
};

bool allocateBools(void* data, int32_t length) {
    auto* sink = static_cast<BoolSink*>(data);
    checkOffer(&sink->offer, length);
    if (sink->offer.refuse) return false;
    sink->length = length;
    sink->storage.reset(length > 0 ? new bool[length] : nullptr);
    return true;
}

void setBool(void* data, size_t index, bool value) {
    auto* sink = static_cast<BoolSink*>(data);
    // The sign is tested first because -1 cast to size_t would be the largest value and let nearly
    // every index through. With length 0 no index passes, so the null storage is not touched.
    FUZZ_CHECK(sink->length >= 0 && index < static_cast<size_t>(sink->length),
               "bool set outside the array");
    sink->storage[index] = value;
}

struct StringSink {
    explicit StringSink(Offer o) : offer(o) {}
    Offer offer;
    std::unique_ptr<char[]> storage;
    // Includes the terminating NUL, so an empty string has length 1 and a null one keeps -1.
    int32_t length = -1;
};

bool allocateString(void* data, int32_t length, char** buffer) {
    auto* sink = static_cast<StringSink*>(data);
    checkOffer(&sink->offer, length);
    FUZZ_CHECK(length != 0, "string allocator offered 0: no room for the NUL");
    if (sink->offer.refuse) return false;
    sink->length = length;
    // For a null string the storage stays empty and the buffer handed back is null.
    if (length > 0) {
        sink->storage.reset(new char[length]);
        // Filled with a non-zero byte so that the NUL checked after the read must have been
        // written by the read. Fresh memory that happened to be zero would hide a missing one.
        std::memset(sink->storage.get(), 0x5a, length);
    }
    *buffer = sink->storage.get();
    return true;
}

// The shape shared by the NDK's array reads. Tying the allocator's T to the read's makes a
// mismatched pair fail to compile.
template <typename T>
using ArrayRead = binder_status_t (*)(const AParcel*, void*, bool (*)(void*, int32_t, T**));

// The sink lives only for the call and the elements are dropped: what counts are the checks made
// in the allocator and the caller's check of the position.
template <typename T>
binder_status_t readArray(const AParcel* parcel, Offer offer, ArrayRead<T> read) {
    ArraySink<T> sink(offer);
    return read(parcel, &sink, allocateArray<T>);
}

// Only scalar reads are held to leaving the position alone on failure; the string, array and
// header reads get no such check.
template <typename T>
binder_status_t readScalar(const AParcel* parcel, binder_status_t (*read)(const AParcel*, T*)) {
    const int32_t before = AParcel_getDataPosition(parcel);
    T value{};
    const binder_status_t status = read(parcel, &value);
    if (status != STATUS_OK) {
        FUZZ_CHECK(AParcel_getDataPosition(parcel) == before, "failed read moved the position");
    }
    return status;
}

// Null equals only null, so a message that comes back empty instead of absent counts as a
// difference.
bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// A status header read from a peer's bytes must survive being written again
// and read back: the service side writes what the client side read.
binder_status_t readStatusHeader(const AParcel* parcel) {
    AStatus* raw = nullptr;
    const binder_status_t status = AParcel_readStatusHeader(parcel, &raw);
    if (status != STATUS_OK) return status;
    FUZZ_CHECK(raw != nullptr, "status header read gave no status");
    // Takes ownership of the status, so every return below releases it.
    ndk::ScopedAStatus read(raw);
    const char* message = AStatus_getMessage(read.get());
    // Walks the text up to its NUL, which lets a sanitizer notice one that is unterminated or
    // already freed. The length itself is of no interest.
    if (message != nullptr) (void)std::strlen(message);
    const char* description = AStatus_getDescription(read.get());
    FUZZ_CHECK(description != nullptr, "status without a description");
    (void)std::strlen(description);
    // The description was allocated for the caller and has to be given back, unlike the message,
    // which belongs to the status.
    AStatus_deleteDescription(description);

    ndk::ScopedAParcel copy(AParcel_create());
    FUZZ_CHECK(copy.get() != nullptr, "AParcel_create failed");
    const binder_status_t written = AParcel_writeStatusHeader(copy.get(), read.get());
    if (written != STATUS_OK) {
        // A status that stands for a transport failure has no header form: writing it returns its
        // own code instead. One carrying STATUS_FAILED_TRANSACTION must therefore make the write
        // return exactly that; any other write failure aborts.
        FUZZ_CHECK(!AStatus_isOk(read.get()) &&
                           AStatus_getExceptionCode(read.get()) == EX_TRANSACTION_FAILED &&
                           written == AStatus_getStatus(read.get()),
                   "status header that was read cannot be written, and is no transport failure");
        // Returns the OK of the original read, so the caller still checks that the position moved.
        return status;
    }
    // Writing left the position at the end, so the copy is rewound before it is read.
    AParcel_setDataPosition(copy.get(), 0);
    AStatus* rawAgain = nullptr;
    FUZZ_CHECK(AParcel_readStatusHeader(copy.get(), &rawAgain) == STATUS_OK,
               "written status header does not read back");
    ndk::ScopedAStatus again(rawAgain);
    FUZZ_CHECK(
            AStatus_isOk(again.get()) == AStatus_isOk(read.get()) &&
                    AStatus_getExceptionCode(again.get()) == AStatus_getExceptionCode(read.get()) &&
                    AStatus_getStatus(again.get()) == AStatus_getStatus(read.get()) &&
                    AStatus_getServiceSpecificError(again.get()) ==
                            AStatus_getServiceSpecificError(read.get()) &&
                    sameText(AStatus_getMessage(again.get()), AStatus_getMessage(read.get())),
            "status header reads back different after writing it again");
    // The copy holds nothing but the header, so a read that stops short would leave whatever
    // follows a header in a real reply misread.
    FUZZ_CHECK(AParcel_getDataPosition(copy.get()) == AParcel_getDataSize(copy.get()),
               "status header read back leaves bytes of its own behind");
    return status;
}

}  // namespace

void runParcelReads(const AParcel* parcel, FuzzInput& ops) {
    while (!ops.empty()) {
        const uint8_t op = ops.takeByte();
        const int32_t size = AParcel_getDataSize(parcel);
        const int32_t before = AParcel_getDataPosition(parcel);
        FUZZ_CHECK(before >= 0, "negative data position");
        // kSetPosition can move past the end, where the difference would be negative. With size 8
        // and position 20 the offer is 0, which leaves null and empty as the only lengths
        // accepted.
        const Offer offer{before < size ? size - before : 0, (op & kRefuseAllocation) != 0};
        binder_status_t status = STATUS_OK;
        // For example, 0x8b gives 11 without its top bit, which is kReadUint32Array with a
        // refusing allocator; 0x16 is 22 and wraps round to kReadInt32.
        switch ((op & ~kRefuseAllocation) % kParcelReadCount) {
            case kReadInt32:
                status = readScalar<int32_t>(parcel, AParcel_readInt32);
                break;
            case kReadUint32:
                status = readScalar<uint32_t>(parcel, AParcel_readUint32);
                break;
            case kReadInt64:
                status = readScalar<int64_t>(parcel, AParcel_readInt64);
                break;
            case kReadUint64:
                status = readScalar<uint64_t>(parcel, AParcel_readUint64);
                break;
            case kReadFloat:
                status = readScalar<float>(parcel, AParcel_readFloat);
                break;
            case kReadDouble:
                status = readScalar<double>(parcel, AParcel_readDouble);
                break;
            case kReadBool:
                status = readScalar<bool>(parcel, AParcel_readBool);
                break;
            case kReadChar:
                status = readScalar<char16_t>(parcel, AParcel_readChar);
                break;
            case kReadByte:
                status = readScalar<int8_t>(parcel, AParcel_readByte);
                break;
            case kReadString: {
                StringSink sink(offer);
                status = AParcel_readString(parcel, &sink, allocateString);
                // A null string is also read with STATUS_OK, but it has length -1 and no storage
                // to look into.
                if (status == STATUS_OK && sink.length > 0) {
                    FUZZ_CHECK(sink.storage[sink.length - 1] == '\0',
                               "string read without its NUL");
                }
                break;
            }
            case kReadInt32Array:
                status = readArray<int32_t>(parcel, offer, AParcel_readInt32Array);
                break;
            case kReadUint32Array:
                status = readArray<uint32_t>(parcel, offer, AParcel_readUint32Array);
                break;
            case kReadInt64Array:
                status = readArray<int64_t>(parcel, offer, AParcel_readInt64Array);
                break;
            case kReadUint64Array:
                status = readArray<uint64_t>(parcel, offer, AParcel_readUint64Array);
                break;
            case kReadFloatArray:
                status = readArray<float>(parcel, offer, AParcel_readFloatArray);
                break;
            case kReadDoubleArray:
                status = readArray<double>(parcel, offer, AParcel_readDoubleArray);
                break;
            case kReadCharArray:
                status = readArray<char16_t>(parcel, offer, AParcel_readCharArray);
                break;
            case kReadByteArray:
                status = readArray<int8_t>(parcel, offer, AParcel_readByteArray);
                break;
            case kReadBoolArray: {
                BoolSink sink(offer);
                status = AParcel_readBoolArray(parcel, &sink, allocateBools, setBool);
                break;
            }
            case kReadStatusHeader:
                status = readStatusHeader(parcel);
                break;
            case kReadStrongBinder: {
                AIBinder* binder = nullptr;
                status = AParcel_readStrongBinder(parcel, &binder);
                // The parcel was filled with plain words: no binder can be in it.
                FUZZ_CHECK(binder == nullptr, "a binder was read from plain bytes");
                break;
            }
            case kSetPosition: {
                // Byte 0 gives -8, 2 gives 0 and 255 gives 1012. The two negative results are
                // there to be refused; every result is a multiple of 4, so reads start on a word.
                const int32_t position = static_cast<int32_t>(ops.takeByte()) * 4 - 8;
                status = AParcel_setDataPosition(parcel, position);
                FUZZ_CHECK((status == STATUS_OK) == (position >= 0),
                           "setDataPosition refused a valid position or took a negative one");
                if (status == STATUS_OK) {
                    FUZZ_CHECK(AParcel_getDataPosition(parcel) == position, "position not taken");
                }
                // Skips the check below, which would fail for a move backwards, to the same place
                // or past the end.
                continue;
            }
        }
        const int32_t after = AParcel_getDataPosition(parcel);
        if (status == STATUS_OK) {
            // Even a null array or string takes up its length word, so a read that succeeds has to
            // advance. It follows that no read may succeed from a position at or past the end.
            FUZZ_CHECK(after > before && after <= size,
                       "successful read past the data or in place");
        }
    }
}

}  // namespace orbatune::fuzz
