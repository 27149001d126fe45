/*
 * Tests the encoding of a parcel and its binder objects into the driver's transaction form, and
 * the decoding of what the driver delivers. The fixture encodes one parcel with two binders, and
 * its view of the encoded bytes and offsets stands in for a delivery, so no device is needed. Two
 * further cases cover the forms without objects: a plain parcel and a status reply. The last test
 * spoils one part of the good wire at a time and expects the matching refusal.
 */
#include "transport/kernel/KernelWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "parcel/Parcel.h"

namespace binder_host::kernel {
namespace {

// A parcel of 20 bytes with binders at 4 and 12, encoded; each case spoils
// one part of the bytes or offsets the driver would deliver.
class KernelWireTest : public ::testing::Test {
  public:
    // The parcel bytes count from 1 to 20, so a shifted or zeroed byte shows up in the comparison.
    // The two markers sit at 4 and 12: aligned to 4, ascending and inside the 20 bytes, which the
    // malformed cases then break one by one.
    KernelWireTest() {
        for (size_t i = 0; i < sizeof parcel_; ++i)
            parcel_[i] = static_cast<uint8_t>(i + 1);
        OutgoingObject local;
        local.markerOffset = 4;
        local.object.hdr.type = BINDER_TYPE_BINDER;
        local.object.binder = 7;
        local.object.cookie = 7;
        OutgoingObject handle;
        handle.markerOffset = 12;
        handle.stability = Stability::kVintf;
        handle.object.hdr.type = BINDER_TYPE_HANDLE;
        handle.object.handle = 3;
        objects_ = {local, handle};
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and does
        // not compile in a constructor.
        EXPECT_EQ(encodeWire(parcel_, sizeof parcel_, objects_, &wire_, &transaction_), STATUS_OK);
    }

    // The view borrows the storage of wire_. Bytes patched in place show through it, but it must
    // be taken again after the vectors are assigned.
    ReceivedTransaction received() const {
        ReceivedTransaction view;
        view.data = wire_.bytes.data();
        view.dataSize = wire_.bytes.size();
        view.offsets = wire_.offsets.data();
        view.offsetCount = wire_.offsets.size();
        return view;
    }

    // Copies with memcpy in host byte order, so the position needs no alignment; at + 4 must stay
    // within the encoded bytes.
    void patch32(size_t at, uint32_t value) { std::memcpy(wire_.bytes.data() + at, &value, 4); }
    size_t size() const { return wire_.bytes.size(); }

    uint8_t parcel_[20];
    std::vector<OutgoingObject> objects_;
    OutgoingWire wire_;
    binder_transaction_data transaction_{};
};

TEST_F(KernelWireTest, ParcelAndBindersComeBackAsSent) {
    EXPECT_EQ(transaction_.data_size, wire_.bytes.size());
    EXPECT_EQ(transaction_.offsets_size, 2 * sizeof(binder_size_t));
    // Flat objects start 8-aligned after the parcel's bytes.
    EXPECT_EQ(wire_.offsets[0], 24u);
    // The 20 parcel bytes are padded to 24, and the second object follows the first without a gap.
    EXPECT_EQ(wire_.offsets[1], 24u + sizeof(flat_binder_object));
    IncomingWire wire;
    ASSERT_EQ(decodeWire(received(), 0, &wire), WireCheck::kOk);
    EXPECT_EQ(wire.status, STATUS_OK);
    // The decoded size is the parcel's own 20 bytes, without the padding, objects, markers and
    // trailer that follow.
    ASSERT_EQ(wire.size, sizeof parcel_);
    EXPECT_EQ(std::memcmp(wire.data, parcel_, sizeof parcel_), 0);
    ASSERT_EQ(wire.objectCount, 2u);
    const IncomingObject first = wire.objectAt(0);
    EXPECT_EQ(first.markerOffset, 4u);
    // The fixture set no stability on this object, so the default has to arrive as kLocal.
    EXPECT_EQ(first.stability, Stability::kLocal);
    EXPECT_EQ(first.object.hdr.type, static_cast<uint32_t>(BINDER_TYPE_BINDER));
    EXPECT_EQ(first.object.binder, 7u);
    const IncomingObject second = wire.objectAt(1);
    EXPECT_EQ(second.markerOffset, 12u);
    EXPECT_EQ(second.stability, Stability::kVintf);
    EXPECT_EQ(second.object.handle, 3u);
}

TEST_F(KernelWireTest, AParcelWithoutBindersGoesAsItsOwnBytes) {
    binder_transaction_data transaction{};
    OutgoingWire unused;
    ASSERT_EQ(encodeWire(parcel_, sizeof parcel_, {}, &unused, &transaction), STATUS_OK);
    // Equal pointers show that nothing was copied: the parcel has to outlive the transaction that
    // points at it.
    EXPECT_EQ(transaction.data.ptr.buffer, reinterpret_cast<binder_uintptr_t>(parcel_));
    EXPECT_EQ(transaction.offsets_size, 0u);
    EXPECT_TRUE(unused.bytes.empty());
    // With no offsets there is no trailer to look for, and the whole data is the parcel.
    ReceivedTransaction view;
    view.data = parcel_;
    view.dataSize = sizeof parcel_;
    IncomingWire wire;
    ASSERT_EQ(decodeWire(view, 0, &wire), WireCheck::kOk);
    EXPECT_EQ(wire.data, parcel_);
    EXPECT_EQ(wire.objectCount, 0u);
}

TEST_F(KernelWireTest, AStatusReplyCarriesOneInt32) {
    const int32_t status = STATUS_PERMISSION_DENIED;
    binder_transaction_data transaction{};
    encodeStatusReply(&status, &transaction);
    EXPECT_NE(transaction.flags & TF_STATUS_CODE, 0u);
    ReceivedTransaction view;
    view.data = reinterpret_cast<const uint8_t*>(&status);
    view.dataSize = sizeof status;
    IncomingWire wire;
    ASSERT_EQ(decodeWire(view, TF_STATUS_CODE, &wire), WireCheck::kOk);
    EXPECT_EQ(wire.status, STATUS_PERMISSION_DENIED);
    // Only four bytes stand behind this pointer, so the size has to be judged before anything more
    // is read.
    view.dataSize = 8;
    EXPECT_EQ(decodeWire(view, TF_STATUS_CODE, &wire), WireCheck::kBadStatusReply);
}

TEST_F(KernelWireTest, RefusesAMalformedParcelOneFaultAtATime) {
    // Where the parts of the default wire lie.
    const size_t flats = 24;
    // Each marker record takes 8 bytes, the offset first and the stability at +4. With 24-byte
    // flat objects the markers start at 72 and the trailer at 88, holding the parcel size and then
    // the count.
    const size_t markers = flats + 2 * sizeof(flat_binder_object);
    const size_t trailer = markers + 2 * 8;
    struct Case {
        const char* name;
        // Takes both the fixture and the view, since a fault can lie in the delivered bytes or in
        // the sizes and counts reported beside them.
        std::function<void(KernelWireTest&, ReceivedTransaction&)> spoil;
        WireCheck expected;
    };
    const Case cases[] = {
            {"no room for the trailer",
             [](KernelWireTest&, ReceivedTransaction& r) { r.dataSize = 4; },
             WireCheck::kTruncatedTrailer},
            {"the trailer counts one binder more",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(trailer + 4, 3); },
             WireCheck::kCountMismatch},
            {"the driver delivered one offset fewer",
             [](KernelWireTest&, ReceivedTransaction& r) { r.offsetCount = 1; },
             WireCheck::kCountMismatch},
            {"a parcel size beyond the data",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(trailer, 0xfffffff0u); },
             WireCheck::kSizeMismatch},
            {"a parcel size that moves the objects",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(trailer, 28); },
             WireCheck::kSizeMismatch},
            {"a count too large for the data",
             [&](KernelWireTest& t, ReceivedTransaction& r) {
                 // Both counts change together, otherwise the case would end as kCountMismatch.
                 // Only two offsets really exist, so the size check has to come before any walk
                 // over them.
                 t.patch32(trailer + 4, 0x7fffffffu);
                 r.offsetCount = 0x7fffffffu;
             },
             WireCheck::kSizeMismatch},
            {"an offset that is not its flat object's",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.wire_.offsets[1] = flats; },
             WireCheck::kOffsetMismatch},
            {"a marker past the parcel bytes",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(markers + 8, 20); },
             WireCheck::kBadMarker},
            {"an unaligned marker",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(markers, 5); },
             WireCheck::kBadMarker},
            {"markers out of order",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(markers + 8, 4); },
             WireCheck::kBadMarker},
            {"a marker that wraps",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(markers + 8, 0xfffffffcu); },
             WireCheck::kBadMarker},
            {"an unknown stability",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(markers + 4, 2); },
             WireCheck::kBadStability},
            {"a weak handle",
             [&](KernelWireTest& t, ReceivedTransaction&) {
                 // The type is the first field of a flat object, so patching its start changes the
                 // type alone.
                 t.patch32(flats + sizeof(flat_binder_object), BINDER_TYPE_WEAK_HANDLE);
             },
             WireCheck::kBadObjectType},
            {"a file descriptor",
             [&](KernelWireTest& t, ReceivedTransaction&) { t.patch32(flats, BINDER_TYPE_FD); },
             WireCheck::kBadObjectType},
    };
    // Proves the wire good before it is spoiled, so each refusal below comes from its own fault.
    IncomingWire wire;
    ASSERT_EQ(decodeWire(received(), 0, &wire), WireCheck::kOk) << "the unaltered wire";
    const std::vector<uint8_t> bytes = wire_.bytes;
    const std::vector<binder_size_t> offsets = wire_.offsets;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Restores the good wire before the view is taken, so no fault carries over into the next
        // case.
        wire_.bytes = bytes;
        wire_.offsets = offsets;
        ReceivedTransaction view = received();
        test.spoil(*this, view);
        EXPECT_EQ(decodeWire(view, 0, &wire), test.expected) << wireCheckName(test.expected);
        // The successful decode above left two objects in wire; a refusal must not leave them for
        // a caller to walk.
        EXPECT_EQ(wire.objectCount, 0u);
    }
}

}  // namespace
}  // namespace binder_host::kernel
