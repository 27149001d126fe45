/*
 * Checks checkReceivedTransaction() against a 512-byte array that plays the receive mapping. The
 * fixture builds one valid transaction; a test uses it as it is or changes it, then compares the
 * verdict and the ReceivedTransaction that was filled in. Buffer addresses are absolute and
 * derived from the mapping's base, while an entry of the offsets array counts from the start of
 * the data. The table-driven test copies the transaction for each case, but its cases share the
 * array, so the offset entry is written anew before each one.
 */
#include "transport/kernel/ReceivedTransaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace binder_host::kernel {
namespace {

// A stand-in for the receive mapping, and a transaction whose defaults
// place 64 bytes of data and one object offset inside it.
class ReceivedTransactionTest : public ::testing::Test {
  protected:
    // The data takes bytes 128 to 191 of the area and the offsets array starts at byte 256. Its
    // one entry, 40, puts an object at byte 168 of the area.
    ReceivedTransactionTest() {
        mapping_.base = reinterpret_cast<uintptr_t>(area_);
        mapping_.size = sizeof area_;
        transaction_.data_size = 64;
        transaction_.data.ptr.buffer = mapping_.base + 128;
        transaction_.offsets_size = sizeof(binder_size_t);
        transaction_.data.ptr.offsets = mapping_.base + 256;
        setOffset(0, 40);
    }

  public:
    // Public because the case lambdas call it through a reference to this base class, which a
    // derived test may not do with a protected member.
    void setOffset(size_t index, binder_size_t value) {
        std::memcpy(area_ + 256 + index * sizeof value, &value, sizeof value);
    }

  protected:
    // The alignment makes base + 256 a valid place for 8-byte offsets and base + 260 a misaligned
    // one, wherever the fixture is allocated.
    alignas(8) uint8_t area_[512] = {};
    ReceiveMapping mapping_;
    binder_transaction_data transaction_{};
};

TEST_F(ReceivedTransactionTest, AcceptsDataAndOffsetsInsideTheMapping) {
    ReceivedTransaction received;
    ASSERT_EQ(checkReceivedTransaction(transaction_, mapping_, &received), ReceivedCheck::kOk);
    EXPECT_EQ(received.data, area_ + 128);
    EXPECT_EQ(received.dataSize, 64u);
    EXPECT_EQ(received.offsetCount, 1u);
    EXPECT_EQ(received.offsets[0], 40u);
    EXPECT_EQ(received.buffer, mapping_.base + 128);
}

TEST_F(ReceivedTransactionTest, AcceptsAnEmptyTransactionAtTheMappingsEnd) {
    transaction_.data_size = 0;
    transaction_.offsets_size = 0;
    // Start and end coincide at byte 512, so a check that wanted the start to be below the size
    // would refuse this empty range.
    transaction_.data.ptr.buffer = mapping_.base + mapping_.size;
    transaction_.data.ptr.offsets = mapping_.base + mapping_.size;
    ReceivedTransaction received;
    EXPECT_EQ(checkReceivedTransaction(transaction_, mapping_, &received), ReceivedCheck::kOk);
}

// One wrong field per case; the buffer to give back is known in every case.
TEST_F(ReceivedTransactionTest, RejectsWhatDoesNotLieInTheMapping) {
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get what they change as
        // arguments.
        void (*spoil)(binder_transaction_data&, ReceiveMapping, ReceivedTransactionTest&);
        ReceivedCheck expected;
    };
    const Case cases[] = {
            {"data before the mapping",
             [](binder_transaction_data& t, ReceiveMapping m, ReceivedTransactionTest&) {
                 t.data.ptr.buffer = m.base - 8;
             },
             ReceivedCheck::kOutsideMapping},
            {"data runs past the end",
             [](binder_transaction_data& t, ReceiveMapping m, ReceivedTransactionTest&) {
                 // 512 - 127 = 385 bytes from byte 128 end at 513, one past the mapping.
                 t.data_size = m.size - 127;
             },
             ReceivedCheck::kOutsideMapping},
            {"data size that wraps",
             [](binder_transaction_data& t, ReceiveMapping, ReceivedTransactionTest&) {
                 // Added to the address, this size wraps round to base + 127, which lies inside
                 // the mapping, so comparing a computed end would miss it.
                 t.data_size = kHuge;
             },
             ReceivedCheck::kOutsideMapping},
            {"offsets past the end",
             [](binder_transaction_data& t, ReceiveMapping m, ReceivedTransactionTest&) {
                 t.data.ptr.offsets = m.base + m.size;
             },
             ReceivedCheck::kOutsideMapping},
            {"offsets misaligned",
             [](binder_transaction_data& t, ReceiveMapping m, ReceivedTransactionTest&) {
                 // Bytes 260 to 267 are inside the mapping; only the alignment is wrong.
                 t.data.ptr.offsets = m.base + 260;
             },
             ReceivedCheck::kMisalignedOffsets},
            {"offsets size not whole entries",
             [](binder_transaction_data& t, ReceiveMapping, ReceivedTransactionTest&) {
                 t.offsets_size = 12;
             },
             ReceivedCheck::kMisalignedOffsets},
            {"object past the data",
             [](binder_transaction_data&, ReceiveMapping, ReceivedTransactionTest& f) {
                 // With a 4-byte header this is offset 61, and the header would end at 65, one
                 // past the 64 bytes of data.
                 f.setOffset(0, 64 - sizeof(binder_object_header) + 1);
             },
             ReceivedCheck::kOffsetOutOfRange},
            {"offset that wraps",
             [](binder_transaction_data&, ReceiveMapping, ReceivedTransactionTest& f) {
                 f.setOffset(0, kHuge);
             },
             ReceivedCheck::kOffsetOutOfRange},
            {"object in data too small for a header",
             [](binder_transaction_data& t, ReceiveMapping, ReceivedTransactionTest& f) {
                 // Taking the header's size from 2 in unsigned arithmetic wraps to a huge limit,
                 // under which offset 0 would pass.
                 t.data_size = 2;
                 f.setOffset(0, 0);
             },
             ReceivedCheck::kOffsetOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        binder_transaction_data transaction = transaction_;
        // Undoes what an earlier case wrote to the shared area.
        setOffset(0, 40);
        c.spoil(transaction, mapping_, *this);
        ReceivedTransaction received;
        EXPECT_EQ(checkReceivedTransaction(transaction, mapping_, &received), c.expected)
                << receivedCheckName(c.expected);
        EXPECT_EQ(received.buffer, transaction.data.ptr.buffer);
        EXPECT_EQ(received.data, nullptr);
    }
}

}  // namespace
}  // namespace binder_host::kernel
