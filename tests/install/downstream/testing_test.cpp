// The installed test doubles in a user's unit test: the mock with gmock's
// expectations, the fake through a real proxy.
#include <aidl/vendor/zorvik/hardware/orbatune/testing/FakeTarvoService.h>
#include <aidl/vendor/zorvik/hardware/orbatune/testing/MockTarvoAidlInterface.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::FakeAnswer;
using aidl::vendor::zorvik::hardware::orbatune::FakeTarvoService;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::MockTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::returnServiceSpecificError;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

TEST(Downstream, MockAnswersWhatTheTestScripts) {
    // StrictMock turns any call without an expectation into a test failure, even one the mock has
    // a default action for.
    auto mock = ndk::SharedRefBase::make<::testing::StrictMock<MockTarvoAidlInterface>>();
    // Matches a request holding exactly the one element 9. WillOnce also sets the expected count,
    // so a missing or second call fails the test.
    EXPECT_CALL(*mock, tarvoGetConfig(::testing::ElementsAre(9), ::testing::_, ::testing::_))
            .WillOnce(returnServiceSpecificError(1, "no such key"));
    // The call goes through the interface pointer, as it would in code that does not know about
    // the mock.
    std::shared_ptr<ITarvoAidlInterface> service = mock;
    StatusAidl status;
    ConfigsAidl configs;
    const ndk::ScopedAStatus result = service->tarvoGetConfig({9}, &status, &configs);
    EXPECT_EQ(result.getServiceSpecificError(), 1);
}

TEST(Downstream, FakeFailsThroughAProxyAsScripted) {
    auto fake = ndk::SharedRefBase::make<FakeTarvoService>();
    // Queued for one call only; a second tarvoGetConfig would get the fallback.
    fake->enqueue(FakeTarvoService::Operation::kTarvoGetConfig,
                  FakeAnswer::transportFailure(STATUS_DEAD_OBJECT));
    const std::shared_ptr<ITarvoAidlInterface> client = fake->newLoopbackClient();
    // Stops the test here, since newLoopbackClient() can return null and the next calls
    // dereference the client.
    ASSERT_NE(client, nullptr);
    StatusAidl status;
    ConfigsAidl configs;
    EXPECT_EQ(client->tarvoGetConfig({1}, &status, &configs).getStatus(), STATUS_DEAD_OBJECT);
    // The recorded call shows that the request did reach the fake, so the dead-object status came
    // from the script and not from a failed delivery.
    ASSERT_EQ(fake->calls().size(), 1u);
}

// Printed last, for the install test: the tests above all passed.
class ReportSuccess : public ::testing::EmptyTestEventListener {
    // Runs after the last test. Nothing is printed when a test failed, so the line's absence
    // signals failure.
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.Passed()) std::printf("downstream: ok (test doubles)\n");
    }
};
// Initialized before main, so the listener is in place before the tests run. Append() takes
// ownership of it, which is why nothing here deletes it.
const bool kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReportSuccess);
    return true;
}();
