/*
 * Checks the byte format and the failure rules of the parcel C API: what each write lays down,
 * what reading gives back, and which status refuses bad input without moving the position or
 * growing the data. Tables of named cases drive many of the tests through shared helpers, which
 * build a parcel from words, dump its bytes or check a refused read. The allocator callbacks fill
 * an AllocatorLog, which tells whether a read asked for memory and how much. The last tests count
 * references to an inert binder to follow who owns it as parcels take, return and drop it.
 */
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestBinders.h"

namespace {

using orbatune::test::newInertBinder;

// The largest data size a parcel takes, 16777216 bytes; MaximumSize tests just below, at and above
// it.
constexpr int32_t kMaxDataSize = 16 * 1024 * 1024;

// Lets unique_ptr free a parcel through the C API, also when a failed ASSERT leaves a test early.
struct ParcelDeleter {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelDeleter>;

ParcelPtr newParcel() {
    return ParcelPtr(AParcel_create());
}

// The parcel's bytes, read back word by word through the C API.
std::vector<uint8_t> bytesOf(const AParcel* parcel) {
    // Reading moves the position even of a const parcel, so it is saved here and restored at the
    // end. Callers can then still check where their own write stopped.
    const int32_t position = AParcel_getDataPosition(parcel);
    const int32_t size = AParcel_getDataSize(parcel);
    std::vector<uint8_t> bytes;
    AParcel_setDataPosition(parcel, 0);
    // Whole words only: one to three bytes left over at the end would not be returned.
    for (int32_t at = 0; at + 4 <= size; at += 4) {
        uint32_t word = 0;
        EXPECT_EQ(AParcel_readUint32(parcel, &word), STATUS_OK);
        // Takes the lowest byte first, so the word 0x01020304 gives 4, 3, 2, 1 on any host.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    AParcel_setDataPosition(parcel, position);
    return bytes;
}

// A parcel holding the given little-endian words, positioned at 0.
ParcelPtr parcelOfWords(const std::vector<uint32_t>& words) {
    ParcelPtr parcel = newParcel();
    for (uint32_t word : words)
        EXPECT_EQ(AParcel_writeUint32(parcel.get(), word), STATUS_OK);
    // The writes left the position at the end, where a read would find nothing.
    AParcel_setDataPosition(parcel.get(), 0);
    return parcel;
}

// Records every call so that tests can tell whether a read reached it.
struct AllocatorLog {
    // Counts refused requests too, so a refusal differs from a callback that was never reached.
    int calls = 0;
    // Starts at a value that no read should offer, since -1 already means null.
    int32_t lastLength = INT32_MIN;
    // What the allocators return; false makes them refuse.
    bool answer = true;
    std::vector<int32_t> int32s;
    std::vector<int64_t> int64s;
    std::vector<char16_t> chars;
    std::vector<int8_t> bytes;
    std::vector<bool> bools;
    std::string string;
};

// The shared body of the typed array allocators. The call and its length are logged before the
// answer is looked at, so a refused request still leaves a trace, while storage and buffer stay
// untouched.
template <typename T>
bool recordArray(void* data, int32_t length, std::vector<T>* storage, T** buffer) {
    auto* log = static_cast<AllocatorLog*>(data);
    ++log->calls;
    log->lastLength = length;
    if (!log->answer) return false;
    // A null array arrives as -1 and an empty one as 0, and both leave the storage empty. The test
    // on length keeps -1 away from the cast, which would turn it into an enormous size.
    storage->assign(length > 0 ? static_cast<size_t>(length) : 0, T{});
    *buffer = storage->data();
    return true;
}

// The log goes in twice, as the bookkeeping and as the owner of the elements, because a C callback
// gets one context pointer for both. The buffer stays valid until the next read resizes the
// vector.
bool int32Allocator(void* data, int32_t length, int32_t** buffer) {
    return recordArray(data, length, &static_cast<AllocatorLog*>(data)->int32s, buffer);
}
bool int64Allocator(void* data, int32_t length, int64_t** buffer) {
    return recordArray(data, length, &static_cast<AllocatorLog*>(data)->int64s, buffer);
}
bool charAllocator(void* data, int32_t length, char16_t** buffer) {
    return recordArray(data, length, &static_cast<AllocatorLog*>(data)->chars, buffer);
}
bool byteAllocator(void* data, int32_t length, int8_t** buffer) {
    return recordArray(data, length, &static_cast<AllocatorLog*>(data)->bytes, buffer);
}
// Offers no buffer, because vector<bool> packs its elements and has no bool array to point to. It
// only makes room; the values come in one by one through boolSetter.
bool boolAllocator(void* data, int32_t length) {
    auto* log = static_cast<AllocatorLog*>(data);
    ++log->calls;
    log->lastLength = length;
    if (!log->answer) return false;
    log->bools.assign(length > 0 ? static_cast<size_t>(length) : 0, false);
    return true;
}
// Needs boolAllocator to have run first with a length above index, as the subscript is not
// checked.
void boolSetter(void* data, size_t index, bool value) {
    static_cast<AllocatorLog*>(data)->bools[index] = value;
}
// Here data is the vector itself, not an AllocatorLog. An index past its end throws instead of
// reading stray memory.
bool boolGetter(const void* data, size_t index) {
    return static_cast<const std::vector<bool>*>(data)->at(index);
}
// The length counts the closing NUL: "hello" asks for 6, an empty string for 1 and a null string
// for -1.
bool stringAllocator(void* data, int32_t length, char** buffer) {
    auto* log = static_cast<AllocatorLog*>(data);
    ++log->calls;
    log->lastLength = length;
    if (!log->answer) return false;
    // A null string is accepted without a buffer, so *buffer keeps what the caller put there.
    if (length <= 0) return true;
    // Filled with 'x' so that a NUL found at the end afterwards must have come from the read.
    log->string.assign(static_cast<size_t>(length), 'x');
    *buffer = log->string.data();
    return true;
}

// Every array and string read, by name, for the tables below.
using Reader = std::function<binder_status_t(const AParcel*, AllocatorLog*)>;
struct NamedReader {
    const char* name;
    Reader read;
};
// One signature for all six reads, with the log as the callbacks' context, lets a test run each
// malformed case against each reader.
const NamedReader kReaders[] = {
        {"int32[]", [](const AParcel* p,
                       AllocatorLog* l) { return AParcel_readInt32Array(p, l, int32Allocator); }},
        {"int64[]", [](const AParcel* p,
                       AllocatorLog* l) { return AParcel_readInt64Array(p, l, int64Allocator); }},
        {"char16[]", [](const AParcel* p,
                        AllocatorLog* l) { return AParcel_readCharArray(p, l, charAllocator); }},
        {"int8[]", [](const AParcel* p,
                      AllocatorLog* l) { return AParcel_readByteArray(p, l, byteAllocator); }},
        {"bool[]",
         [](const AParcel* p, AllocatorLog* l) {
             return AParcel_readBoolArray(p, l, boolAllocator, boolSetter);
         }},
        {"string", [](const AParcel* p,
                      AllocatorLog* l) { return AParcel_readString(p, l, stringAllocator); }},
};

// Hand-built words and the status that reading them must give.
struct MalformedCase {
    const char* name;
    // Laid down from offset 0 in little-endian order; an empty list gives a parcel without data.
    std::vector<uint32_t> words;
    binder_status_t expected;
};

// Reads a parcel of the case's words with `read`: it must give the case's
// status and leave the position where it was.
void expectRefused(const MalformedCase& c,
                   const std::function<binder_status_t(const AParcel*)>& read) {
    ParcelPtr parcel = parcelOfWords(c.words);
    EXPECT_EQ(read(parcel.get()), c.expected);
    // A read that took the count word and then failed without going back would leave 4 here.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
}

// A write and the exact bytes it must produce, padding included.
struct GoldenCase {
    const char* name;
    std::function<binder_status_t(AParcel*)> write;
    std::vector<uint8_t> bytes;
};

// Pins the format byte for byte. Numbers are little-endian, and each value is padded with zeros to
// a multiple of four. Arrays and strings start with an int32 count, where -1 means null. Elements
// of char16 and int8 arrays are packed, but each bool in an array takes a whole word. A string
// also carries a NUL that its count leaves out, so "abcd" needs 4 + 4 + 1 = 9 bytes and fills 12.
TEST(ParcelTest, GoldenBytes) {
    // Static, so that the lambdas below can use these without capturing them.
    static const int32_t kInts[] = {1, -2};
    static const int64_t kLongs[] = {0x0102030405060708};
    static const char16_t kChars[] = {u'A', 0x263a, u'z'};
    static const int8_t kBytes[] = {1, -1, 3};
    static const std::vector<bool> kBools = {true, false};
    // A single byte is widened with its sign, so -1 fills its word with 0xff. In the packed array
    // the same -1 takes one byte.
    const GoldenCase cases[] = {
            {"int32", [](AParcel* p) { return AParcel_writeInt32(p, 0x01020304); }, {4, 3, 2, 1}},
            {"negative int32",
             [](AParcel* p) { return AParcel_writeInt32(p, -2); },
             {0xfe, 0xff, 0xff, 0xff}},
            {"int64",
             [](AParcel* p) { return AParcel_writeInt64(p, 0x0102030405060708); },
             {8, 7, 6, 5, 4, 3, 2, 1}},
            {"bool", [](AParcel* p) { return AParcel_writeBool(p, true); }, {1, 0, 0, 0}},
            {"char", [](AParcel* p) { return AParcel_writeChar(p, 0x263a); }, {0x3a, 0x26, 0, 0}},
            {"byte", [](AParcel* p) { return AParcel_writeByte(p, -1); }, {0xff, 0xff, 0xff, 0xff}},
            {"float", [](AParcel* p) { return AParcel_writeFloat(p, 1.0f); }, {0, 0, 0x80, 0x3f}},
            {"int32[]",
             [](AParcel* p) { return AParcel_writeInt32Array(p, kInts, 2); },
             {2, 0, 0, 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}},
            {"empty int32[] from null",
             [](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, 0); },
             {0, 0, 0, 0}},
            {"null int32[]",
             [](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, -1); },
             {0xff, 0xff, 0xff, 0xff}},
            {"int64[]",
             [](AParcel* p) { return AParcel_writeInt64Array(p, kLongs, 1); },
             {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
            {"char16[] packed",
             [](AParcel* p) { return AParcel_writeCharArray(p, kChars, 3); },
             {3, 0, 0, 0, 'A', 0, 0x3a, 0x26, 'z', 0, 0, 0}},
            {"int8[] packed",
             [](AParcel* p) { return AParcel_writeByteArray(p, kBytes, 3); },
             {3, 0, 0, 0, 1, 0xff, 3, 0}},
            {"bool[]",
             [](AParcel* p) { return AParcel_writeBoolArray(p, &kBools, 2, boolGetter); },
             {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
            {"string",
             [](AParcel* p) { return AParcel_writeString(p, "abc", 3); },
             {3, 0, 0, 0, 'a', 'b', 'c', 0}},
            {"string filling a word",
             [](AParcel* p) { return AParcel_writeString(p, "abcd", 4); },
             {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
            {"string with a NUL inside",
             [](AParcel* p) { return AParcel_writeString(p, "a\0b", 3); },
             {3, 0, 0, 0, 'a', 0, 'b', 0}},
            {"empty string",
             [](AParcel* p) { return AParcel_writeString(p, "", 0); },
             {0, 0, 0, 0, 0, 0, 0, 0}},
            {"null string",
             [](AParcel* p) { return AParcel_writeString(p, nullptr, -1); },
             {0xff, 0xff, 0xff, 0xff}},
            {"null binder",
             [](AParcel* p) { return AParcel_writeStrongBinder(p, nullptr); },
             {'B', 'N', 'U', 'L'}},
            {"ok status header",
             [](AParcel* p) { return AParcel_writeStatusHeader(p, AStatus_newOk()); },
             {0, 0, 0, 0}},
            {"exception with message",
             [](AParcel* p) {
                 // The header is the exception code, -3 here, followed by the message as an
                 // ordinary string of length 1.
                 AStatus* s = AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "m");
                 // The result is kept in a variable because the status must live through the write
                 // and be deleted before the return.
                 binder_status_t r = AParcel_writeStatusHeader(p, s);
                 AStatus_delete(s);
                 return r;
             },
             {0xfd, 0xff, 0xff, 0xff, 1, 0, 0, 0, 'm', 0, 0, 0}},
            {"service-specific without message",
             [](AParcel* p) {
                 // The code is -8, the missing message is a null string written as -1, and the
                 // service's own 42 follows. The header above has no such last word.
                 AStatus* s = AStatus_fromServiceSpecificError(42);
                 binder_status_t r = AParcel_writeStatusHeader(p, s);
                 AStatus_delete(s);
                 return r;
             },
             {0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 42, 0, 0, 0}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParcelPtr parcel = newParcel();
        ASSERT_EQ(c.write(parcel.get()), STATUS_OK);
        EXPECT_EQ(bytesOf(parcel.get()), c.bytes);
        // The position must end after the padding, where the next value starts.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(c.bytes.size()));
    }
}

// Bytes a parcel held before, in its own buffer or in memory it reuses, never
// show through the padding of a later write.
TEST(ParcelTest, PaddingIsZeroWhateverTheMemoryHeldBefore) {
    static const char16_t kChars[] = {u'A', 0x263a, u'z'};
    static const int8_t kBytes[] = {1, -1, 3};
    // Each of these leaves bytes after its data that must be cleared. The string of five takes 4 +
    // 5 bytes, and the NUL and two bytes of padding bring it to 12.
    const GoldenCase writes[] = {
            {"string",
             [](AParcel* p) { return AParcel_writeString(p, "abc", 3); },
             {3, 0, 0, 0, 'a', 'b', 'c', 0}},
            {"empty string",
             [](AParcel* p) { return AParcel_writeString(p, "", 0); },
             {0, 0, 0, 0, 0, 0, 0, 0}},
            {"string of five",
             [](AParcel* p) { return AParcel_writeString(p, "abcde", 5); },
             {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
            {"char16[]",
             [](AParcel* p) { return AParcel_writeCharArray(p, kChars, 3); },
             {3, 0, 0, 0, 'A', 0, 0x3a, 0x26, 'z', 0, 0, 0}},
            {"int8[]",
             [](AParcel* p) { return AParcel_writeByteArray(p, kBytes, 3); },
             {3, 0, 0, 0, 1, 0xff, 3, 0}},
    };
    // Where the write lands: each setup returns the parcel and the offset of
    // the write, after dirtying the memory there with 0xff.
    struct Setup {
        const char* name;
        std::function<ParcelPtr(int32_t* offset)> make;
    };
    // Fills words with 0xff, so a stale byte cannot pass for a zero.
    auto dirty = [](AParcel* parcel, int words) {
        for (int i = 0; i < words; ++i)
            EXPECT_EQ(AParcel_writeUint32(parcel, 0xffffffffu), STATUS_OK);
    };
    const Setup setups[] = {
            {"over old data",
             [&](int32_t* offset) {
                 ParcelPtr parcel = newParcel();
                 dirty(parcel.get(), 8);
                 // Back at 0, the write lands on the 32 bytes just dirtied, more than the longest
                 // case needs.
                 AParcel_setDataPosition(parcel.get(), 0);
                 *offset = 0;
                 return parcel;
             }},
            {"in a parcel made after a dirty one was deleted",
             [&](int32_t* offset) {
                 // The temporary parcel is deleted at the end of this statement, which frees its
                 // 240 dirty bytes for the next parcel to pick up.
                 dirty(newParcel().get(), 60);
                 *offset = 0;
                 return newParcel();
             }},
            {"appended after the data grew into memory another parcel had",
             [&](int32_t* offset) {
                 // Dirties and frees 480 bytes, so that there is used memory for the second parcel
                 // to grow into.
                 dirty(newParcel().get(), 120);
                 ParcelPtr parcel = newParcel();
                 // 65 words of four bytes put the end of the data, and so the write under test, at
                 // offset 260.
                 dirty(parcel.get(), 65);
                 *offset = 260;
                 return parcel;
             }},
    };
    for (const Setup& setup : setups) {
        for (const GoldenCase& write : writes) {
            SCOPED_TRACE(std::string(setup.name) + ": " + write.name);
            int32_t offset = 0;
            // Made anew for each write, because a write clears the very bytes that the next case
            // needs dirty.
            ParcelPtr parcel = setup.make(&offset);
            ASSERT_EQ(write.write(parcel.get()), STATUS_OK);
            const std::vector<uint8_t> bytes = bytesOf(parcel.get());
            // Must stop the test on failure, or the slice below would run past the end of bytes.
            ASSERT_GE(bytes.size(), offset + write.bytes.size());
            // Compares the written range alone, since old 0xff words may rightly follow it.
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + offset,
                                           bytes.begin() + offset + write.bytes.size()),
                      write.bytes);
        }
    }
}

// Plain values carry no type or name in the data, so they are read back in the order they were
// written. INT32_MIN, UINT64_MAX - 1 and -128 would show a lost sign or lost high bits.
TEST(ParcelTest, ValuesReadBackAsWritten) {
    ParcelPtr parcel = newParcel();
    const int32_t ints[] = {INT32_MIN, 0, INT32_MAX};
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), -5), STATUS_OK);
    ASSERT_EQ(AParcel_writeUint64(parcel.get(), UINT64_MAX - 1), STATUS_OK);
    ASSERT_EQ(AParcel_writeDouble(parcel.get(), -0.25), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(parcel.get(), ints, 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeString(parcel.get(), "hello", 5), STATUS_OK);
    ASSERT_EQ(AParcel_writeByte(parcel.get(), -128), STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);

    int32_t i = 0;
    uint64_t u = 0;
    double d = 0;
    int8_t b = 0;
    AllocatorLog log;
    EXPECT_EQ(AParcel_readInt32(parcel.get(), &i), STATUS_OK);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(AParcel_readUint64(parcel.get(), &u), STATUS_OK);
    EXPECT_EQ(u, UINT64_MAX - 1);
    EXPECT_EQ(AParcel_readDouble(parcel.get(), &d), STATUS_OK);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(AParcel_readInt32Array(parcel.get(), &log, int32Allocator), STATUS_OK);
    EXPECT_EQ(log.int32s, std::vector<int32_t>(ints, ints + 3));
    EXPECT_EQ(AParcel_readString(parcel.get(), &log, stringAllocator), STATUS_OK);
    EXPECT_EQ(log.lastLength, 6) << "the length offered counts the NUL";
    // Six characters, so the comparison takes in the NUL that the read stored over the allocator's
    // last 'x'.
    EXPECT_EQ(log.string, std::string("hello", 6));
    EXPECT_EQ(AParcel_readByte(parcel.get(), &b), STATUS_OK);
    EXPECT_EQ(b, -128);
    // Nothing is left only if each read also stepped over its padding, such as the two bytes after
    // the NUL of "hello".
    EXPECT_EQ(AParcel_readInt32(parcel.get(), &i), STATUS_NOT_ENOUGH_DATA);
}

// The length offered to the allocator is what tells the two apart. A null string or array gives
// -1, while an empty string gives 1 for its NUL and an empty array gives 0.
TEST(ParcelTest, NullAndEmptyStayApart) {
    ParcelPtr parcel = newParcel();
    ASSERT_EQ(AParcel_writeString(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeString(parcel.get(), "", 0), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(parcel.get(), nullptr, 0), STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);
    // One log serves all four reads, so lastLength has to be checked before the next read replaces
    // it.
    AllocatorLog log;
    EXPECT_EQ(AParcel_readString(parcel.get(), &log, stringAllocator), STATUS_OK);
    EXPECT_EQ(log.lastLength, -1);
    EXPECT_EQ(AParcel_readString(parcel.get(), &log, stringAllocator), STATUS_OK);
    EXPECT_EQ(log.lastLength, 1);
    EXPECT_EQ(AParcel_readInt32Array(parcel.get(), &log, int32Allocator), STATUS_OK);
    EXPECT_EQ(log.lastLength, -1);
    EXPECT_EQ(AParcel_readInt32Array(parcel.get(), &log, int32Allocator), STATUS_OK);
    EXPECT_EQ(log.lastLength, 0);
}

// Turning down a null gives STATUS_UNEXPECTED_NULL, while turning down a length of zero or more
// gives STATUS_NO_MEMORY. In both cases the read can be tried again from the same position.
TEST(ParcelTest, RefusedAllocationsGiveTheirStatusAndKeepThePosition) {
    // The words must be well formed for each reader, so that the allocator's answer is the one
    // reason to fail. In {1, 7, 0, 0} an int64 finds its eight bytes, and a string finds the byte
    // 7 with a NUL after it. The second word of {0, 0} holds the NUL of an empty string.
    const MalformedCase cases[] = {
            {"null refused", {0xffffffff}, STATUS_UNEXPECTED_NULL},
            {"empty refused", {0, 0}, STATUS_NO_MEMORY},
            {"one element refused", {1, 7, 0, 0}, STATUS_NO_MEMORY},
    };
    for (const MalformedCase& c : cases) {
        for (const NamedReader& reader : kReaders) {
            SCOPED_TRACE(std::string(c.name) + " " + reader.name);
            AllocatorLog log;
            log.answer = false;
            expectRefused(c, [&](const AParcel* p) { return reader.read(p, &log); });
            // One call shows that the status came from the callback's answer and that the read did
            // not ask again.
            EXPECT_EQ(log.calls, 1);
        }
    }
}

// The count comes from the sender, so it must be measured against the bytes that remain before the
// allocator hears of it. Otherwise a parcel of a few bytes could ask for gigabytes.
TEST(ParcelTest, HostileCountsAreRefusedBeforeAnyAllocation) {
    // Nine elements are too many even at one byte each, as eight bytes follow the count.
    // 0x20000001 elements of eight bytes make 0x100000008, which would shrink to 8 if the product
    // were kept in 32 bits.
    const MalformedCase cases[] = {
            {"count below -1", {0xfffffffe}, STATUS_BAD_VALUE},
            {"most negative count", {0x80000000}, STATUS_BAD_VALUE},
            {"largest count", {0x7fffffff, 0, 0}, STATUS_NOT_ENOUGH_DATA},
            {"count beyond the data", {9, 0, 0}, STATUS_NOT_ENOUGH_DATA},
            {"count word itself cut short", {}, STATUS_NOT_ENOUGH_DATA},
            {"count that overflows 32 bits times 8", {0x20000001, 0}, STATUS_NOT_ENOUGH_DATA},
    };
    for (const MalformedCase& c : cases) {
        for (const NamedReader& reader : kReaders) {
            SCOPED_TRACE(std::string(c.name) + " " + reader.name);
            AllocatorLog log;
            expectRefused(c, [&](const AParcel* p) { return reader.read(p, &log); });
            EXPECT_EQ(log.calls, 0);
        }
    }
}

// The string is checked in full, its NUL included, before the allocator is called.
TEST(ParcelTest, MalformedStringsAreRefused) {
    // The word 0x64636261 holds the bytes "abcd". With length 4 the NUL would be a fifth byte
    // beyond the data, which counts as too little data. With length 3 the byte is there but is
    // 'd', which counts as a bad value.
    const MalformedCase cases[] = {
            // Four bytes but no room for the NUL after them.
            {"no room for the NUL", {4, 0x64636261}, STATUS_NOT_ENOUGH_DATA},
            {"NUL missing", {3, 0x64636261}, STATUS_BAD_VALUE},
            {"length far beyond the data", {0x7fffffff, 0}, STATUS_NOT_ENOUGH_DATA},
            {"length below -1", {0xfffffffe, 0}, STATUS_BAD_VALUE},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        AllocatorLog log;
        expectRefused(
                c, [&](const AParcel* p) { return AParcel_readString(p, &log, stringAllocator); });
        EXPECT_EQ(log.calls, 0);
    }
}

// Arguments are checked before the count is written, so a refused call leaves no half value for a
// later read to trip over.
TEST(ParcelTest, BadWritesAreRefusedAndWriteNothing) {
    const int32_t one = 1;
    struct Case {
        const char* name;
        std::function<binder_status_t(AParcel*)> write;
    };
    // Of the negative lengths only -1 means null, so -2 is an error. Null array data goes with a
    // length of -1 or 0, as in GoldenBytes, but not with 1. In the getter case the data pointer is
    // valid, so the missing getter is the one thing wrong.
    const Case cases[] = {
            {"array length -2", [&](AParcel* p) { return AParcel_writeInt32Array(p, &one, -2); }},
            {"array null data", [](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, 1); }},
            {"string length -2", [](AParcel* p) { return AParcel_writeString(p, "x", -2); }},
            {"string null data", [](AParcel* p) { return AParcel_writeString(p, nullptr, 1); }},
            {"bool array null getter",
             [](AParcel* p) { return AParcel_writeBoolArray(p, &p, 1, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParcelPtr parcel = newParcel();
        EXPECT_EQ(c.write(parcel.get()), STATUS_BAD_VALUE);
        EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    }
}

// A position may lie beyond the data, and only a negative one is refused. Setting it does not
// change the size; the next read or write decides what happens. The steps build on each other, as
// the later ones use the 12 bytes written first.
TEST(ParcelTest, Positions) {
    ParcelPtr parcel = newParcel();
    EXPECT_EQ(AParcel_setDataPosition(parcel.get(), -1), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 8), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 7), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 12);
    EXPECT_EQ(bytesOf(parcel.get()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));

    // Writing after moving back overwrites and keeps the size.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 5), STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 12);

    // Reading past the end fails and leaves the position.
    int64_t wide = 0;
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 8), STATUS_OK);
    // Four bytes remain from position 8, and an int64 needs eight.
    EXPECT_EQ(AParcel_readInt64(parcel.get(), &wide), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
    // Four added to this position does not fit an int32, yet the read must still see that it is
    // past the end.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), INT32_MAX), STATUS_OK);
    int32_t narrow = 0;
    EXPECT_EQ(AParcel_readInt32(parcel.get(), &narrow), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), INT32_MAX);
}

TEST(ParcelTest, MaximumSize) {
    ParcelPtr parcel = newParcel();
    // A position far beyond the limit writes nothing and does not grow the data.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), INT32_MAX), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_NO_MEMORY);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    // Four bytes from here would end at kMaxDataSize + 1, one byte too far.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), kMaxDataSize - 3), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_NO_MEMORY);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);

    // The count and the elements exactly fill the parcel.
    AParcel_setDataPosition(parcel.get(), 0);
    // The count word takes the other four bytes, and the total is a multiple of four, so no
    // padding is added.
    std::vector<int8_t> fill(kMaxDataSize - 4, 1);
    EXPECT_EQ(AParcel_writeByteArray(parcel.get(), fill.data(), static_cast<int32_t>(fill.size())),
              STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), kMaxDataSize);
    // The position is now at the end of a full parcel, so not even one more word fits.
    EXPECT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_NO_MEMORY);

    ParcelPtr other = newParcel();
    // One more element brings the total to 16777217 bytes even before padding.
    fill.push_back(1);
    EXPECT_EQ(AParcel_writeByteArray(other.get(), fill.data(), static_cast<int32_t>(fill.size())),
              STATUS_NO_MEMORY);
    EXPECT_EQ(AParcel_getDataSize(other.get()), 0);
    // Missing data is reported ahead of the size: the same count gives STATUS_NO_MEMORY once there
    // is a pointer.
    EXPECT_EQ(AParcel_writeInt64Array(other.get(), nullptr, INT32_MAX), STATUS_BAD_VALUE);
    // One element is enough, because the call must refuse the size before it looks at the array;
    // reading INT32_MAX elements would run far past it.
    const int64_t big[1] = {0};
    EXPECT_EQ(AParcel_writeInt64Array(other.get(), big, INT32_MAX), STATUS_NO_MEMORY);
}

// A header is read as a code, then a message, then one more int32 for EX_SERVICE_SPECIFIC. The
// cases break it at each of these steps. After a failure the caller's pointer is still null, so
// there is no AStatus to delete.
TEST(ParcelTest, StatusHeadersFromHostileBytes) {
    // A message length of 0xffffffff is -1, a valid null message, so the last two cases fail for
    // another reason: the missing service code, and an exception code that is not allowed in a
    // parcel.
    const MalformedCase cases[] = {
            {"empty", {}, STATUS_NOT_ENOUGH_DATA},
            {"message missing", {static_cast<uint32_t>(EX_SECURITY)}, STATUS_NOT_ENOUGH_DATA},
            {"message too long",
             {static_cast<uint32_t>(EX_SECURITY), 1000, 0},
             STATUS_NOT_ENOUGH_DATA},
            {"message length below -1",
             {static_cast<uint32_t>(EX_SECURITY), 0xfffffff0},
             STATUS_BAD_VALUE},
            {"service-specific code missing",
             {static_cast<uint32_t>(EX_SERVICE_SPECIFIC), 0xffffffff},
             STATUS_NOT_ENOUGH_DATA},
            {"transport failure cannot travel",
             {static_cast<uint32_t>(EX_TRANSACTION_FAILED), 0xffffffff},
             STATUS_BAD_VALUE},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        AStatus* status = nullptr;
        expectRefused(c, [&](const AParcel* p) { return AParcel_readStatusHeader(p, &status); });
        EXPECT_EQ(status, nullptr);
    }
}

// A binder takes one word of the data, and the parcel keeps the pointer itself with a reference of
// its own. The integer lies at offset 0, the binder at 4 and the null binder at 8.
TEST(ParcelTest, StrongBindersTravelThroughTheSideTable) {
    AIBinder* binder = newInertBinder();
    ParcelPtr parcel = newParcel();
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 9), STATUS_OK);
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder), STATUS_OK);
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), nullptr), STATUS_OK);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2) << "the parcel holds its own reference";

    AParcel_setDataPosition(parcel.get(), 0);
    // Starts out non-null, so a failed read that cleared the slot would be noticed.
    AIBinder* read = binder;
    EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), &read), STATUS_BAD_TYPE)
            << "an int32 is not a binder";
    EXPECT_EQ(read, binder) << "a failed read leaves the slot alone";
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
    AParcel_setDataPosition(parcel.get(), 4);
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3) << "the reader owns a new reference";
    // Gives back the reader's reference, which must happen before the next read replaces the
    // pointer.
    AIBinder_decStrong(read);
    // A null binder is a valid value: the read succeeds and gives null, unlike a word that is no
    // binder at all.
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, nullptr);

    // Deleting the parcel drops the reference it took when the binder was written, and the
    // creator's own remains.
    parcel.reset();
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_decStrong(binder);
}

// What makes a word a binder is the parcel's record of the write, not the bytes. Writing over the
// word removes that record, even when the bytes end up the same.
TEST(ParcelTest, OverwrittenBinderIsReleasedAndCannotBeForged) {
    AIBinder* binder = newInertBinder();
    ParcelPtr parcel = newParcel();
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder), STATUS_OK);
    // Whatever marker the binder left, the same bytes written as plain data
    // do not make a binder.
    AParcel_setDataPosition(parcel.get(), 0);
    int32_t marker = 0;
    // The word of a binder may be read as a plain integer, which is how the test gets hold of the
    // marker.
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &marker), STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), marker), STATUS_OK);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1)
            << "overwriting releases the parcel's reference";
    AParcel_setDataPosition(parcel.get(), 0);
    AIBinder* read = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), &read), STATUS_BAD_TYPE);
    EXPECT_EQ(read, nullptr);

    // A fresh parcel with the marker copied in by hand is no better, and
    // zeros are not a null binder.
    ParcelPtr forged = parcelOfWords({static_cast<uint32_t>(marker), 0});
    EXPECT_EQ(AParcel_readStrongBinder(forged.get(), &read), STATUS_BAD_TYPE);
    // The refused read stayed at 0, so the second word has to be selected by hand.
    AParcel_setDataPosition(forged.get(), 4);
    EXPECT_EQ(AParcel_readStrongBinder(forged.get(), &read), STATUS_BAD_TYPE);
    EXPECT_EQ(AParcel_getDataPosition(forged.get()), 4);
    AIBinder_decStrong(binder);
}

// The binder covers bytes 4 to 7, between two integers. The write covers bytes 2 to 9, so it
// starts and ends inside the integers and its offset is not the binder's. The release must
// therefore follow from overlapping ranges, not from equal offsets.
TEST(ParcelTest, PartialOverwriteOfABinderReleasesIt) {
    AIBinder* binder = newInertBinder();
    ParcelPtr parcel = newParcel();
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_OK);
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 2), STATUS_OK);
    // Eight bytes from position 2 cover the end of the first word and the
    // start of the binder.
    AParcel_setDataPosition(parcel.get(), 2);
    ASSERT_EQ(AParcel_writeInt64(parcel.get(), 0), STATUS_OK);
    // The parcel is still alive here, so the write itself must have dropped the reference.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_decStrong(binder);
}

}  // namespace
