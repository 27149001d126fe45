/*
 * Parcels: the byte containers that carry a transaction's request and reply.
 *
 * Values are appended at the data position and read from it; every value is
 * padded to 4 bytes and integers are little-endian. A read that would run
 * past the end of the data fails with STATUS_NOT_ENOUGH_DATA and leaves the
 * position where it was. A parcel holds at most 16 MiB of data; a write
 * beyond that fails with STATUS_NO_MEMORY. Arrays and strings
 * are read through caller-supplied allocators; a length read from the parcel
 * is checked against the bytes that remain before any allocator is called.
 *
 * A parcel is used by one thread at a time.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/cdefs.h>
#include <uchar.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

/* A new empty parcel, owned by the caller (AParcel_delete); null when memory
 * is exhausted. */
AParcel* AParcel_create(void);

/* Accepts null. */
void AParcel_delete(AParcel* parcel);

/* Moves the data position. STATUS_BAD_VALUE for a negative position. Writing
 * after moving back overwrites; reading past the data size fails, and writing
 * past it first fills the gap with zeros. */
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);
int32_t AParcel_getDataPosition(const AParcel* parcel);
int32_t AParcel_getDataSize(const AParcel* parcel);

/* Writes a strong reference to `binder` (null allowed). The parcel keeps the
 * binder alive until it is deleted or the bytes are overwritten. */
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
/* On success `*binder` is a new strong reference owned by the caller, or null
 * when a null binder was written. STATUS_BAD_TYPE when no binder stands at
 * the position. */
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);

/* Writes the header of a reply. A transport failure (a status made by
 * AStatus_fromStatus from an error) cannot travel: nothing is written and its
 * code is returned. */
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
/* On success `*status` is a new status owned by the caller. */
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

/* Called by a string read with the length to hold, the terminating NUL
 * included, or -1 for a null string. Sets `*buffer` to room for `length`
 * bytes, or answers false to refuse. */
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);

/* Called by an array read with the element count, or -1 for a null array.
 * Sets `*outBuffer` to room for `length` elements (null for 0), or answers
 * false to refuse. */
typedef bool (*AParcel_int32ArrayAllocator)(void* arrayData, int32_t length, int32_t** outBuffer);
typedef bool (*AParcel_uint32ArrayAllocator)(void* arrayData, int32_t length, uint32_t** outBuffer);
typedef bool (*AParcel_int64ArrayAllocator)(void* arrayData, int32_t length, int64_t** outBuffer);
typedef bool (*AParcel_uint64ArrayAllocator)(void* arrayData, int32_t length, uint64_t** outBuffer);
typedef bool (*AParcel_floatArrayAllocator)(void* arrayData, int32_t length, float** outBuffer);
typedef bool (*AParcel_doubleArrayAllocator)(void* arrayData, int32_t length, double** outBuffer);
typedef bool (*AParcel_charArrayAllocator)(void* arrayData, int32_t length, char16_t** outBuffer);
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** outBuffer);

/* Boolean arrays have no contiguous storage: the allocator only sizes the
 * array, and elements go through the getter and setter. */
typedef bool (*AParcel_boolArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_boolArrayGetter)(const void* arrayData, size_t index);
typedef void (*AParcel_boolArraySetter)(void* arrayData, size_t index, bool value);

/* `length` bytes of `string` (null with -1: a null string). STATUS_BAD_VALUE
 * for a negative length other than that. */
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length);
/* A null string is offered to the allocator as -1; a refused null string
 * fails with STATUS_UNEXPECTED_NULL, any other refusal with STATUS_NO_MEMORY. */
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator);

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value);
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value);
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value);
binder_status_t AParcel_writeFloat(AParcel* parcel, float value);
binder_status_t AParcel_writeDouble(AParcel* parcel, double value);
binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value);
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value);

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value);
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value);
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value);
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value);
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value);

/* An array is its count then its elements; a null array (null data with
 * length -1) is the count -1 alone. Null data with length 0 is an empty
 * array. STATUS_BAD_VALUE for any other negative length, or null data with a
 * positive one. */
binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length);
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length);
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length);
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length);
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length);
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length);
binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter);
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length);
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length);

/* A count below -1 fails with STATUS_BAD_VALUE, one that the remaining data
 * cannot hold with STATUS_NOT_ENOUGH_DATA, both before the allocator is
 * called. A refused null array fails with STATUS_UNEXPECTED_NULL, any other
 * refusal with STATUS_NO_MEMORY. */
binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator);
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator);
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator);
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator);
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator);
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator);
binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter);
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator);
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator);

#ifdef __cplusplus
}  // extern "C"
#endif
