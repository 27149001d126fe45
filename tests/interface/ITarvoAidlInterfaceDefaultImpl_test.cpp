// The process-wide default implementation: installing and replacing it, the
// proxy's fallback to it when the remote side does not know an operation,
// a replacement while fallbacks run, and its release at exit.
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarvoTestDoubles.h"

namespace orbatune::test {
namespace {

// A default implementation that records its calls and answers with its own
// values, so that its answers can be told from the remote side's.
class RecordingDefault : public ITarvoAidlInterfaceDefault {
  public:
    // The count is atomic but the vector has no lock, so this double belongs in tests that make
    // their calls from one thread.
    std::atomic<int> calls{0};
    std::vector<Call> recorded;

    // The error codes, 101 here and 103 in tarvoSetConfig, differ so that a test can tell which
    // method answered, and that the answer came from this object and not from the transport.
    ScopedAStatus tarvoEvent(int32_t code, const std::string& text,
                             const std::vector<int32_t>& params) override {
        calls.fetch_add(1);
        recorded.push_back({"tarvoEvent", code, text, params, {}});
        return ScopedAStatus::fromServiceSpecificError(101);
    }

    // The request goes into the first list of the record and the second stays empty, so a call
    // with {6} compares equal to {"tarvoGetConfig", 0, "", {6}, {}}.
    ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                 ConfigsAidl* configs) override {
        calls.fetch_add(1);
        recorded.push_back({"tarvoGetConfig", 0, {}, request, {}});
        status->code = 55;
        configs->values = {5, 5};
        return ScopedAStatus::ok();
    }

    ScopedAStatus tarvoSetConfig(int32_t code, const std::vector<int32_t>& firstList,
                                 const std::vector<int32_t>& secondList) override {
        calls.fetch_add(1);
        recorded.push_back({"tarvoSetConfig", code, {}, firstList, secondList});
        return ScopedAStatus::fromServiceSpecificError(103);
    }

    // Counted but not added to the record, so version and hash queries raise calls and leave the
    // size of recorded alone.
    ScopedAStatus getInterfaceVersion(int32_t* version) override {
        calls.fetch_add(1);
        *version = 77;
        return ScopedAStatus::ok();
    }

    ScopedAStatus getInterfaceHash(std::string* hash) override {
        calls.fetch_add(1);
        *hash = "from the default";
        return ScopedAStatus::ok();
    }
};

// Only counts; safe on many threads at once.
class CountingDefault : public ITarvoAidlInterfaceDefault {
  public:
    // The counter is borrowed, not owned: it must outlive the last tarvoEvent call made on this
    // object. Sharing one counter keeps the sum intact when one instance replaces another.
    explicit CountingDefault(std::atomic<int>* total) : total(total) {}

    ScopedAStatus tarvoEvent(int32_t, const std::string&, const std::vector<int32_t>&) override {
        total->fetch_add(1);
        return ScopedAStatus::ok();
    }

  private:
    std::atomic<int>* total;
};

// Answers every transaction with STATUS_UNKNOWN_TRANSACTION.
ScriptedBinder::Script refuseEverything() {
    // The refusal is the transaction's own status and the reply parcel is left unwritten, so the
    // proxy has no answer from the remote side to read.
    return [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_UNKNOWN_TRANSACTION; };
}

TEST(InterfaceDefaultImpl, InstallReplaceAndRefuseEmpty) {
    auto a = SharedRefBase::make<ITarvoAidlInterfaceDefault>();
    // A weak pointer sees when the object dies without adding to the use count checked below.
    std::weak_ptr<ITarvoAidlInterface> aWeak = a;
    EXPECT_TRUE(ITarvoAidlInterface::setDefaultImpl(a));
    EXPECT_EQ(ITarvoAidlInterface::getDefaultImpl(), a);
    // Installing the same object again leaves one slot reference.
    EXPECT_TRUE(ITarvoAidlInterface::setDefaultImpl(a));
    // The two owners are the local a and the slot; a second slot reference would make this 3.
    EXPECT_EQ(a.use_count(), 2);

    // Null is refused and reported as false, and the implementation already installed stays in
    // place.
    EXPECT_FALSE(ITarvoAidlInterface::setDefaultImpl(nullptr));
    EXPECT_EQ(ITarvoAidlInterface::getDefaultImpl(), a);

    auto b = SharedRefBase::make<ITarvoAidlInterfaceDefault>();
    // From here the slot is the sole owner, so the object's lifetime shows exactly when the slot
    // lets go.
    a.reset();
    EXPECT_FALSE(aWeak.expired());
    EXPECT_TRUE(ITarvoAidlInterface::setDefaultImpl(b));
    EXPECT_EQ(ITarvoAidlInterface::getDefaultImpl(), b);
    // The slot held the last reference to a.
    EXPECT_TRUE(aWeak.expired());
}

TEST(InterfaceDefaultImpl, ProxyFallsBackWhenTheRemoteSideLacksAnOperation) {
    auto impl = SharedRefBase::make<RecordingDefault>();
    ASSERT_TRUE(ITarvoAidlInterface::setDefaultImpl(impl));
    ScriptedBinder foreign;
    foreign.answer(refuseEverything());
    auto proxy = foreign.proxy();
    TransactionLog log;

    // The remote side refuses the transaction, the proxy passes the same arguments to the default,
    // and the default's error 101 comes back as the result of the call.
    ScopedAStatus event = proxy->tarvoEvent(1, "a", {2});
    EXPECT_EQ(event.getServiceSpecificError(), 101);
    ScopedAStatus set = proxy->tarvoSetConfig(3, {4}, {5});
    EXPECT_EQ(set.getServiceSpecificError(), 103);
    StatusAidl status;
    ConfigsAidl configs;
    EXPECT_TRUE(proxy->tarvoGetConfig({6}, &status, &configs).isOk());
    EXPECT_EQ(status.code, 55);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{5, 5}));
    // Three operations, one record each, in call order: none was dropped or handed to the default
    // twice.
    ASSERT_EQ(impl->recorded.size(), 3u);
    EXPECT_EQ(impl->recorded[0], (Call{"tarvoEvent", 1, "a", {2}, {}}));
    EXPECT_EQ(impl->recorded[1], (Call{"tarvoSetConfig", 3, "", {4}, {5}}));
    EXPECT_EQ(impl->recorded[2], (Call{"tarvoGetConfig", 0, "", {6}, {}}));

    // The default's answers are never cached: every call asks again.
    for (int i = 0; i < 2; ++i) {
        int32_t version = 0;
        std::string hash;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ(version, 77);
        EXPECT_EQ(hash, "from the default");
    }
    // Two rounds give two transactions of each kind. Had the proxy kept the first answer, the
    // second round would have sent nothing and the counts would be 1.
    EXPECT_EQ(log.count(kVersion), 2u);
    EXPECT_EQ(log.count(kHash), 2u);
}

TEST(InterfaceDefaultImpl, FallbackToTheReadyMadeDefault) {
    ASSERT_TRUE(
            ITarvoAidlInterface::setDefaultImpl(SharedRefBase::make<ITarvoAidlInterfaceDefault>()));
    ScriptedBinder foreign;
    foreign.answer(refuseEverything());
    auto proxy = foreign.proxy();

    StatusAidl status;
    // The outputs start with recognisable values, so the checks below can tell an untouched output
    // from one overwritten with a zero or an empty list.
    status.code = 777;
    ConfigsAidl configs;
    configs.values = {7};
    ScopedAStatus result = proxy->tarvoGetConfig({}, &status, &configs);
    EXPECT_EQ(result.getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(status.code, 777);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{7}));

    int32_t version = -5;
    std::string hash = "before";
    // The remote side refuses these two as well, so a successful status shows that the default
    // answered. Unlike tarvoGetConfig it does write its outputs: -5 becomes 0 and "before" becomes
    // empty.
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
}

TEST(InterfaceDefaultImpl, OtherTransactionFailuresDoNotFallBack) {
    auto impl = SharedRefBase::make<RecordingDefault>();
    ASSERT_TRUE(ITarvoAidlInterface::setDefaultImpl(impl));
    ScriptedBinder foreign;
    // A dead remote is a failure of the transaction, not a missing operation, so the status must
    // reach the caller unchanged.
    foreign.answer([](transaction_code_t, const AParcel*, AParcel*) { return STATUS_DEAD_OBJECT; });
    auto proxy = foreign.proxy();
    EXPECT_EQ(proxy->tarvoEvent(1, "", {}).getStatus(), STATUS_DEAD_OBJECT);
    int32_t version = 0;
    EXPECT_EQ(proxy->getInterfaceVersion(&version).getStatus(), STATUS_DEAD_OBJECT);
    // Every method of RecordingDefault raises this counter, so zero covers the version query as
    // well as the event.
    EXPECT_EQ(impl->calls.load(), 0);
}

TEST(InterfaceDefaultImpl, ReplacingTheSlotWhileFallbacksRun) {
    std::atomic<int> total{0};
    ASSERT_TRUE(ITarvoAidlInterface::setDefaultImpl(SharedRefBase::make<CountingDefault>(&total)));
    ScriptedBinder foreign;
    foreign.answer(refuseEverything());
    auto proxy = foreign.proxy();

    constexpr int kCallers = 4;
    constexpr int kCallsEach = 300;
    std::atomic<bool> done{false};
    // Every replacement drops the slot's reference to the object that
    // running fallbacks may still be using.
    std::thread replacer([&] {
        while (!done.load()) {
            ITarvoAidlInterface::setDefaultImpl(SharedRefBase::make<CountingDefault>(&total));
        }
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            // Each call may land on a different CountingDefault, depending on what the slot holds
            // at that moment; all of them add to the same total.
            for (int n = 0; n < kCallsEach; ++n)
                EXPECT_TRUE(proxy->tarvoEvent(n, "x", {n}).isOk());
        });
    }
    // The callers are joined before done is set, so replacements go on until the last fallback has
    // returned. Stopping the replacer first would leave later calls without any competing
    // replacement.
    for (std::thread& caller : callers)
        caller.join();
    done.store(true);
    replacer.join();
    // 4 callers times 300 calls is 1200: a fallback lost during a replacement would make the total
    // smaller, one run twice would make it larger.
    EXPECT_EQ(total.load(), kCallers * kCallsEach);
}

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, which is why this test
// has a suite name of its own.
TEST(InterfaceDefaultImplDeathTest, ReleasedAtExit) {
    expectDefaultImplementationReleasedAtExit();
}

}  // namespace
}  // namespace orbatune::test
