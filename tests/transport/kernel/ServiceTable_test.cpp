/*
 * Exercises ServiceTable in-process, with remote binders over a transport that carries nothing.
 * The fixture's remote() makes a binder for a handle and add() publishes it under a caller's uid.
 * A test ends a binder's life by calling onTransportDead() on it, then looks at what the table
 * finds, lists, replaces or drops. Handles serve just to make distinct binders, and results are
 * compared by pointer.
 */
#include "servicemanager/ServiceTable.h"

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "transport/RemoteBinder.h"

namespace binder_host::servicemanager {
namespace {

using kernel::manager::kMaxNameLength;
using kernel::manager::kMaxServices;

// Remote binders that can be made to die, as the driver's death notice does.
class NoTransport final : public Transport {
  public:
    binder_status_t transact(uint32_t, transaction_code_t, const AParcel&, AParcel*,
                             binder_flags_t) noexcept override {
        return STATUS_DEAD_OBJECT;
    }
    void releaseHandle(uint32_t, const RemoteBinder&) noexcept override {}
};

constexpr uid_t kOwner = 1000;

class ServiceTableTest : public ::testing::Test {
  protected:
    Sp<AIBinder> remote(uint32_t handle) {
        return Sp<AIBinder>(RemoteBinder::make(transport_, handle, Stability::kLocal));
    }
    // Discards the replaced binder; a test that cares about it calls table_.add() itself.
    ManagerResult add(const std::string& name, const Sp<AIBinder>& binder, uid_t caller = kOwner) {
        Sp<AIBinder> replaced;
        return table_.add(name, binder, caller, &replaced);
    }

    std::shared_ptr<Transport> transport_ = std::make_shared<NoTransport>();
    ServiceTable table_{kOwner};
};

TEST_F(ServiceTableTest, PublishesFindsAndLists) {
    const Sp<AIBinder> one = remote(1);
    // Published in the order b, a, so the sorted list expected below cannot be mere insertion
    // order.
    EXPECT_EQ(add("b.service", one), ManagerResult::kOk);
    EXPECT_EQ(add("a.service", remote(2), 0), ManagerResult::kOk) << "root may publish";
    EXPECT_EQ(table_.find("b.service").get(), one.get());
    EXPECT_FALSE(table_.find("c.service"));
    EXPECT_EQ(table_.names(), (std::vector<std::string>{"a.service", "b.service"}));
}

TEST_F(ServiceTableTest, RefusesOtherUsersAndBadNames) {
    EXPECT_EQ(add("x", remote(1), kOwner + 1), ManagerResult::kNotAllowed);
    EXPECT_FALSE(table_.admits(kOwner + 1));
    EXPECT_TRUE(table_.admits(kOwner));
    EXPECT_TRUE(table_.admits(0));
    // The explicit length of 5 keeps the embedded NUL and the x after it; built from the bare
    // literal, the string would end at "nul" and be a valid name. The last entry is one character
    // over the limit, and the name of exactly kMaxNameLength after the loop must pass.
    const std::string cases[] = {"",
                                 "with space",
                                 "tab\there",
                                 std::string("nul\0x", 5),
                                 "caf\xc3\xa9",
                                 std::string(kMaxNameLength + 1, 'n')};
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(add(name, remote(1)), ManagerResult::kBadName);
    }
    EXPECT_EQ(add(std::string(kMaxNameLength, 'n'), remote(1)), ManagerResult::kOk);
}

TEST_F(ServiceTableTest, ALiveNameIsNeverTakenOverADeadOneIs) {
    const Sp<AIBinder> first = remote(1);
    ASSERT_EQ(add("name", first), ManagerResult::kOk);
    EXPECT_EQ(add("name", remote(2)), ManagerResult::kNameTaken);
    // Nothing tells the table about the death here, so find() and names() have to ask the binder
    // whether it is alive.
    first->asRemote()->onTransportDead();
    EXPECT_FALSE(table_.find("name")) << "a dead binder is not handed out";
    EXPECT_TRUE(table_.names().empty());
    const Sp<AIBinder> second = remote(2);
    Sp<AIBinder> replaced;
    EXPECT_EQ(table_.add("name", second, kOwner, &replaced), ManagerResult::kOk);
    // The dead binder is handed back to the caller, not silently dropped, when its name is taken
    // over.
    EXPECT_EQ(replaced.get(), first.get());
    EXPECT_EQ(table_.find("name").get(), second.get());
}

TEST_F(ServiceTableTest, DeathsAndTheirPublishersFreeNames) {
    const Sp<AIBinder> one = remote(1);
    const Sp<AIBinder> two = remote(2);
    ASSERT_EQ(add("one", one), ManagerResult::kOk);
    ASSERT_EQ(add("two", two), ManagerResult::kOk);
    Sp<AIBinder> removed;
    // The name exists but stands for another binder, and the answer is the same as for a name that
    // does not exist.
    EXPECT_EQ(table_.remove("two", one.get(), &removed), ManagerResult::kNotFound)
            << "only the binder the name stands for takes it off";
    EXPECT_EQ(table_.remove("two", two.get(), &removed), ManagerResult::kOk);
    one->asRemote()->onTransportDead();
    std::vector<Sp<AIBinder>> dropped;
    table_.dropDead(&dropped);
    // Only "one" is left to drop, because "two" was removed by name before.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(add("one", remote(3)), ManagerResult::kOk);
}

TEST_F(ServiceTableTest, HoldsAtMostItsBound) {
    // One binder under every name shows that the bound counts names, not distinct binders.
    const Sp<AIBinder> binder = remote(1);
    for (size_t i = 0; i < kMaxServices; ++i) {
        ASSERT_EQ(add("s" + std::to_string(i), binder), ManagerResult::kOk);
    }
    EXPECT_EQ(add("one.more", binder), ManagerResult::kFull);
}

}  // namespace
}  // namespace binder_host::servicemanager
