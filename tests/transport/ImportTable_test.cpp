#include "transport/socket/ImportTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace binder_host::socket {
namespace {

// A transport without a peer. Like the socket connection, it hands a remote
// binder's last strong reference to the table at once, unless the test holds
// that back to stand for the moment between the two.
class TableTransport : public Transport {
  public:
    explicit TableTransport(ImportTable* table) : table_(table) {}

    binder_status_t transact(uint32_t, transaction_code_t, const AParcel&, AParcel*,
                             binder_flags_t) noexcept override {
        return STATUS_DEAD_OBJECT;
    }

    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override {
        ++releases;
        if (!forgetOnRelease) return;
        Wp<RemoteBinder> dropped;
        givenBack.emplace_back(handle, table_->forget(handle, binder, &dropped));
    }

    bool forgetOnRelease = true;
    int releases = 0;
    // (handle, references to give back to the peer), one per forget().
    std::vector<std::pair<uint32_t, uint64_t>> givenBack;

  private:
    ImportTable* table_;
};

class ImportTableTest : public ::testing::Test {
  protected:
    Sp<RemoteBinder> receive(uint32_t handle, uint64_t* releaseNow = nullptr,
                             Wp<RemoteBinder>* dropped = nullptr) {
        uint64_t ignoredCount = 0;
        Wp<RemoteBinder> ignoredWeak;
        return table_.receive(handle, Stability::kLocal, transport_,
                              releaseNow != nullptr ? releaseNow : &ignoredCount,
                              dropped != nullptr ? dropped : &ignoredWeak);
    }

    ImportTable table_;
    std::shared_ptr<TableTransport> transport_ = std::make_shared<TableTransport>(&table_);
};

// Every reference the peer sends is counted, and all of them are given back
// together when the binder's last strong reference goes.
TEST_F(ImportTableTest, CountsEveryReferenceReceivedAndGivesThemBackAtTheEnd) {
    struct Case {
        const char* what;
        uint32_t handle;
        int times;
    };
    const Case cases[] = {
            {"once", 1, 1},
            {"three times", 7, 3},
            {"the largest handle", std::numeric_limits<uint32_t>::max(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport_->givenBack.clear();
        {
            const Sp<RemoteBinder> first = receive(c.handle);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->handle(), c.handle);
            for (int i = 1; i < c.times; ++i)
                EXPECT_EQ(receive(c.handle).get(), first.get()) << "a second binder for one handle";
            EXPECT_TRUE(transport_->givenBack.empty());
        }
        ASSERT_EQ(transport_->givenBack.size(), 1u);
        EXPECT_EQ(transport_->givenBack[0].first, c.handle);
        EXPECT_EQ(transport_->givenBack[0].second, static_cast<uint64_t>(c.times));
        EXPECT_TRUE(table_.empty());
    }
}

TEST_F(ImportTableTest, HandlesOfThePeerAreKeptApart) {
    const Sp<RemoteBinder> one = receive(1);
    const Sp<RemoteBinder> two = receive(2);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_NE(one.get(), two.get());
    EXPECT_EQ(&one->transport(), transport_.get());
}

// The handle arrives again while its binder is losing its last strong
// reference: a new binder takes its place, the references the old one had
// are given back at once, and the old one's own release later finds it
// replaced and gives back nothing more.
TEST_F(ImportTableTest, AHandleThatArrivesAsItsBinderDiesGetsANewBinder) {
    transport_->forgetOnRelease = false;
    Wp<RemoteBinder> old;
    {
        const Sp<RemoteBinder> dying = receive(5);
        ASSERT_TRUE(receive(5));
        old = Wp<RemoteBinder>(dying.get());
    }
    EXPECT_EQ(transport_->releases, 1);
    EXPECT_FALSE(old.promote());

    uint64_t releaseNow = 0;
    Wp<RemoteBinder> dropped;
    const Sp<RemoteBinder> fresh = receive(5, &releaseNow, &dropped);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), old.unsafeGet());
    EXPECT_EQ(releaseNow, 2u);
    EXPECT_EQ(dropped.unsafeGet(), old.unsafeGet()) << "the table's weak reference comes back";

    Wp<RemoteBinder> none;
    EXPECT_EQ(table_.forget(5, *old.unsafeGet(), &none), 0u);
    EXPECT_EQ(none.unsafeGet(), nullptr);
    EXPECT_FALSE(table_.empty()) << "the stale release removed the new binder's entry";
    Wp<RemoteBinder> last;
    EXPECT_EQ(table_.forget(5, *fresh, &last), 1u);
    EXPECT_TRUE(table_.empty());
}

// Forgets and rebinds name a handle and the binder the caller believes holds
// it; anything else is refused without a change.
TEST_F(ImportTableTest, ForgetAndRebindRefuseAHandleHeldByAnotherBinderOrNone) {
    transport_->forgetOnRelease = false;
    const Sp<RemoteBinder> held = receive(3);
    const Sp<RemoteBinder> stranger = RemoteBinder::make(transport_, 4, Stability::kLocal);
    ASSERT_TRUE(held);
    ASSERT_TRUE(stranger);

    struct Case {
        const char* what;
        uint32_t handle;
        const RemoteBinder* holder;
    };
    const Case cases[] = {
            {"a handle the peer never sent", 4, stranger.get()},
            {"the handle that means none", 0, held.get()},
            {"a handle held by another binder", 3, stranger.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wp<RemoteBinder> dropped;
        EXPECT_EQ(table_.forget(c.handle, *c.holder, &dropped), 0u);
        EXPECT_FALSE(table_.rebind(c.handle, *c.holder, stranger.get(), &dropped));
        EXPECT_EQ(dropped.unsafeGet(), nullptr);
        EXPECT_EQ(receive(3).get(), held.get());
    }
    // Three receives above, one at the start.
    Wp<RemoteBinder> dropped;
    EXPECT_EQ(table_.forget(3, *held, &dropped), 4u);
}

// A rebound handle belongs to its new binder with the count it had.
TEST_F(ImportTableTest, RebindMovesTheHandleWithItsCount) {
    transport_->forgetOnRelease = false;
    const Sp<RemoteBinder> from = receive(8);
    ASSERT_TRUE(receive(8));
    const Sp<RemoteBinder> to = RemoteBinder::make(transport_, 8, Stability::kLocal);
    ASSERT_TRUE(to);

    Wp<RemoteBinder> dropped;
    ASSERT_TRUE(table_.rebind(8, *from, to.get(), &dropped));
    EXPECT_EQ(dropped.unsafeGet(), from.get());
    EXPECT_EQ(receive(8).get(), to.get());
    Wp<RemoteBinder> ignored;
    EXPECT_EQ(table_.forget(8, *from, &ignored), 0u);
    EXPECT_EQ(table_.forget(8, *to, &ignored), 3u);
}

// The peer is gone: the table hands back its weak references, and a binder
// whose last reference goes afterwards has nothing left to give back.
TEST_F(ImportTableTest, TakeAllEmptiesTheTable) {
    Sp<RemoteBinder> live = receive(1);
    ASSERT_TRUE(receive(2));  // dropped at once: forgotten already
    ASSERT_TRUE(live);
    ASSERT_EQ(transport_->givenBack.size(), 1u);

    std::vector<Wp<RemoteBinder>> all = table_.takeAll();
    EXPECT_TRUE(table_.empty());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].unsafeGet(), live.get());
    all.clear();

    transport_->givenBack.clear();
    live.reset();
    ASSERT_EQ(transport_->givenBack.size(), 1u);
    EXPECT_EQ(transport_->givenBack[0].second, 0u);
}

}  // namespace
}  // namespace binder_host::socket
