// The interface across a connection: a service of this library reached
// through a remote binder over the runtime's in-process loopback connection.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TarvoTestDoubles.h"

namespace orbatune::test {
namespace {

// The service and its remote binder live in one process, but calls pass through a connection and
// are served on other threads. That is why these tests reach the service through lookup and
// parcels and wait for one-way calls.
class InterfaceRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        service = SharedRefBase::make<RecordingService>();
        remote = SpAIBinder(ABinderHost_newLoopbackProxy(service->asBinder().get()));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // remote binder without checking it again.
        ASSERT_NE(remote.get(), nullptr);
        // With a local binder, fromBinder would return the service object itself and nothing would
        // cross the connection.
        ASSERT_TRUE(AIBinder_isRemote(remote.get()));
    }

    std::shared_ptr<RecordingService> service;
    SpAIBinder remote;
};

TEST_F(InterfaceRemote, LookupGivesANewProxyOnEveryCall) {
    std::shared_ptr<ITarvoAidlInterface> first = ITarvoAidlInterface::fromBinder(remote);
    std::shared_ptr<ITarvoAidlInterface> second = ITarvoAidlInterface::fromBinder(remote);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Shows that the object behind the interface pointer is the library's proxy class.
    EXPECT_NE(dynamic_cast<BpTarvoAidlInterface*>(first.get()), nullptr);
    EXPECT_TRUE(first->isRemote());
    EXPECT_EQ(first->asBinder().get(), remote.get());
}

TEST_F(InterfaceRemote, EveryOperationCrossesTheConnection) {
    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(remote);
    ASSERT_NE(proxy, nullptr);
    // Set before the first call, so it is in place before any of the runtime's threads enters the
    // service.
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        status->code = 3;
        configs->values = {30, 31};
    };
    EXPECT_TRUE(proxy->tarvoEvent(1, "remote", {2, 3}).isOk());
    EXPECT_TRUE(proxy->tarvoSetConfig(4, {5}, {6, 7}).isOk());
    // One-way calls arrive on the runtime's threads, in their own time.
    ASSERT_TRUE(service->waitForCalls(2));

    StatusAidl status;
    ConfigsAidl configs;
    // Both one-way calls have been recorded by now, which is what makes this one the third entry.
    // The order of the first two relies on one-way calls to the same binder being served in the
    // order sent.
    EXPECT_TRUE(proxy->tarvoGetConfig({8}, &status, &configs).isOk());
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{30, 31}));

    // These queries run before the recorded calls are fetched, so the count of three below also
    // shows that they are not recorded as calls.
    expectVersionOneAndTheHash(*proxy);

    const std::vector<Call> calls = service->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Call{"tarvoEvent", 1, "remote", {2, 3}, {}}));
    EXPECT_EQ(calls[1], (Call{"tarvoSetConfig", 4, "", {5}, {6, 7}}));
    EXPECT_EQ(calls[2], (Call{"tarvoGetConfig", 0, "", {8}, {}}));
}

TEST_F(InterfaceRemote, ServiceErrorCrossesTheConnectionUnchanged) {
    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(remote);
    ASSERT_NE(proxy, nullptr);
    // Code and message have to survive the trip together. The 777 set below must stay, since an
    // error reply brings no records.
    service->answer = [] {
        return ScopedAStatus::fromExceptionCodeWithMessage(EX_UNSUPPORTED_OPERATION, "later");
    };
    StatusAidl status;
    status.code = 777;
    ConfigsAidl configs;
    ScopedAStatus result = proxy->tarvoGetConfig({}, &status, &configs);
    EXPECT_EQ(result.getExceptionCode(), EX_UNSUPPORTED_OPERATION);
    EXPECT_STREQ(result.getMessage(), "later");
    EXPECT_EQ(status.code, 777);
}

// Reading builds a new proxy, so the test compares the binders under the two objects and not the
// object pointers.
TEST_F(InterfaceRemote, ParcelCarriesTheRemoteInterface) {
    std::shared_ptr<ITarvoAidlInterface> proxy = ITarvoAidlInterface::fromBinder(remote);
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(ITarvoAidlInterface::writeToParcel(parcel.get(), proxy), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::shared_ptr<ITarvoAidlInterface> read;
    ASSERT_EQ(ITarvoAidlInterface::readFromParcel(parcel.get(), &read), STATUS_OK);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isRemote());
    EXPECT_EQ(read->asBinder().get(), remote.get());
}

}  // namespace
}  // namespace orbatune::test
