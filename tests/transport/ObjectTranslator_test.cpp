/*
 * Drives one translator directly, with no socket and no peer. Parcels are exported and the
 * resulting entries inspected, while entries coming the other way are built by hand as bytes and
 * imported. A fake connection is both the link the translator reports to and the transport its
 * remote binders keep. The cases share the translator's two tables: exports map handles to this
 * side's binders, and imports map the peer's handles to remote binders. What one step puts in a
 * table decides how a later step translates.
 */
#include "transport/socket/ObjectTranslator.h"

#include <android/binder_ibinder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../runtime/TestBinders.h"
#include "object/Binder.h"
#include "object/Sp.h"
#include "parcel/Parcel.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"

namespace binder_host::socket {
namespace {

// A local binder the test owns, as the connection's caller would.
Sp<AIBinder> newLocalBinder() {
    return Sp<AIBinder>::adopt(orbatune::test::newInertBinder());
}

// A connection that sends nothing: it stands for the transport the
// translator's remote binders hold, and records the releases it is asked for.
class FakeConnection final : public Transport, public ObjectTranslator::Link {
  public:
    binder_status_t transact(uint32_t, transaction_code_t, const AParcel&, AParcel*,
                             binder_flags_t) noexcept override {
        return STATUS_DEAD_OBJECT;
    }
    void releaseHandle(uint32_t, const RemoteBinder&) noexcept override {}
    // Returns null until the fixture's SetUp has set `self`, so nothing may be imported before
    // that.
    std::shared_ptr<Transport> importingTransport() noexcept override { return self; }
    void releaseStale(uint32_t handle, uint64_t count) noexcept override {
        stale.emplace_back(handle, count);
    }

    std::shared_ptr<Transport> self;
    std::vector<std::pair<uint32_t, uint64_t>> stale;
};

// Object entries as a peer writes them (docs/wire-protocol.md).
class EntryBytes {
  public:
    // Appends twelve bytes: offset, origin, three zero bytes, handle. For example, add(4, kSender,
    // 0x33) writes 04 00 00 00, the origin byte, 00 00 00, then 33 00 00 00.
    EntryBytes& add(uint32_t offset, ObjectOrigin origin, uint32_t handle) {
        put(offset);
        bytes_.push_back(static_cast<uint8_t>(origin));
        bytes_.push_back(0);  // local stability
        bytes_.push_back(0);
        bytes_.push_back(0);
        put(handle);
        ++count_;
        return *this;
    }
    // Passes raw pointers into `data` and this object's buffer, so both must outlive the payload,
    // and a later add() can leave it pointing at freed memory.
    Payload payload(const std::vector<uint8_t>& data) const {
        return Payload{data.data(), static_cast<uint32_t>(data.size()), bytes_.data(), count_};
    }

  private:
    // Low byte first, whatever the host's byte order.
    void put(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

class ObjectTranslatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connection_->self = connection_;
        other_->self = other_;
    }
    void TearDown() override {
        // The remote binders hold their transports: the cycle is broken here.
        connection_->self.reset();
        other_->self.reset();
    }

    // A remote binder of `connection` for the peer's `handle`, as a frame
    // from that peer would bring it.
    Sp<RemoteBinder> importFrom(FakeConnection& connection, ImportTable& table, uint32_t handle) {
        // receive() needs somewhere to put both results; this helper ignores them.
        uint64_t stale = 0;
        Wp<RemoteBinder> dropped;
        return table.receive(handle, Stability::kLocal, connection.self, &stale, &dropped);
    }

    std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
    std::shared_ptr<FakeConnection> other_ = std::make_shared<FakeConnection>();
    // Declared after `connection_` because it is built from it; members are destroyed in reverse,
    // so the translator goes first.
    ObjectTranslator translator_{*connection_, *connection_};
};

TEST_F(ObjectTranslatorTest, BindersGoOutAsEntriesAndComeBackAsTheSameObjects) {
    const Sp<AIBinder> local = newLocalBinder();
    // Goes through the translator's own import table, which is how the export below can recognise
    // this binder as the peer's and send 0x22 back instead of a new handle.
    const Sp<RemoteBinder> peers = importFrom(*connection_, translator_.imports(), 0x22);
    ASSERT_TRUE(peers);
    AParcel parcel;
    ASSERT_EQ(parcel.writeStrongBinder(local.get()), STATUS_OK);
    ASSERT_EQ(parcel.writeStrongBinder(peers.get()), STATUS_OK);

    std::vector<ObjectEntry> entries;
    ObjectTranslator::Fault fault;
    ASSERT_EQ(translator_.exportObjects(parcel, &entries, &fault), STATUS_OK);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].origin, ObjectOrigin::kSender);
    EXPECT_NE(entries[0].handle, kNoHandle);
    EXPECT_EQ(entries[1].origin, ObjectOrigin::kReceiver) << "the peer's own object goes home";
    EXPECT_EQ(entries[1].handle, 0x22u);
    EXPECT_EQ(translator_.exports().find(entries[0].handle).get(), local.get());

    // The peer sends them back: our export comes home as itself, and a new
    // object of the peer's becomes a remote binder of this connection.
    const std::vector<uint8_t> data(8, 0);
    EntryBytes back;
    // Origins are relative to whoever sends. The peer is the sender now, so the binder exported
    // above as kSender returns as kReceiver under the same handle. The offsets 0 and 4 split the
    // eight data bytes into two slots.
    back.add(0, ObjectOrigin::kReceiver, entries[0].handle).add(4, ObjectOrigin::kSender, 0x33);
    ObjectTranslator::ReceivedBinders binders;
    std::vector<Wp<RemoteBinder>> weakDrops;
    ASSERT_TRUE(translator_.importObjects(back.payload(data), &binders, &weakDrops, &fault));
    ASSERT_EQ(binders.size(), 2u);
    EXPECT_EQ(binders[0].first, 0u);
    EXPECT_EQ(binders[0].second.get(), local.get());
    // Must stop the test on failure, since the next two lines dereference the result.
    ASSERT_NE(binders[1].second->asRemote(), nullptr);
    EXPECT_EQ(binders[1].second->asRemote()->handle(), 0x33u);
    EXPECT_EQ(&binders[1].second->asRemote()->transport(), connection_.get());

    AParcel filled;
    ASSERT_EQ(ObjectTranslator::fillParcel(&filled, back.payload(data), binders), STATUS_OK);
    EXPECT_EQ(filled.objectCount(), 2u);
    EXPECT_TRUE(connection_->stale.empty());
}

TEST_F(ObjectTranslatorTest, AParcelThatCannotTravelLeavesTheTablesAsTheyWere) {
    // A local binder first, then one that came from a third process.
    const Sp<AIBinder> local = newLocalBinder();
    // A table apart from the translator's, paired with `other_`, so the binder belongs to a
    // different connection.
    ImportTable othersTable;
    const Sp<RemoteBinder> foreign = importFrom(*other_, othersTable, 0x44);
    ASSERT_TRUE(foreign);
    AParcel parcel;
    // The order matters: with the foreign binder first, a translator that stopped at the refusal
    // would have no export to undo, and the empty-table check would prove nothing.
    ASSERT_EQ(parcel.writeStrongBinder(local.get()), STATUS_OK);
    ASSERT_EQ(parcel.writeStrongBinder(foreign.get()), STATUS_OK);
    std::vector<ObjectEntry> entries;
    ObjectTranslator::Fault fault;
    EXPECT_EQ(translator_.exportObjects(parcel, &entries, &fault), STATUS_INVALID_OPERATION);
    EXPECT_TRUE(translator_.exports().empty()) << "the local binder was counted all the same";
    EXPECT_TRUE(fault.why.empty()) << "a refused parcel does not end the connection";
    othersTable.takeAll();
}

TEST_F(ObjectTranslatorTest, AnEntryNamingAnObjectThePeerDoesNotHoldIsAFault) {
    const std::vector<uint8_t> data(4, 0);
    EntryBytes entries;
    // Nothing has been exported in this case, so no kReceiver handle can resolve. The expected
    // message gives 0x55 in decimal, 85, and counts entries from 0.
    entries.add(0, ObjectOrigin::kReceiver, 0x55);
    ObjectTranslator::ReceivedBinders binders;
    std::vector<Wp<RemoteBinder>> weakDrops;
    ObjectTranslator::Fault fault;
    EXPECT_FALSE(translator_.importObjects(entries.payload(data), &binders, &weakDrops, &fault));
    EXPECT_EQ(fault.reason, ErrorReason::kProtocol);
    EXPECT_EQ(fault.why, "object 0 names handle 85 of this process, which the peer does not hold");
}

}  // namespace
}  // namespace binder_host::socket
