// ConfigReader against MockTarvoAidlInterface: every answer a service can
// give, including the meta operations a real service cannot be made to
// answer wrongly.
#include <aidl/vendor/zorvik/hardware/orbatune/testing/MockTarvoAidlInterface.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigReader.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::MockTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::returnException;
using aidl::vendor::zorvik::hardware::orbatune::returnOk;
using aidl::vendor::zorvik::hardware::orbatune::returnServiceSpecificError;
using aidl::vendor::zorvik::hardware::orbatune::returnTransportFailure;
using aidl::vendor::zorvik::hardware::orbatune::StatusAction;
using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::SetArgPointee;
using ::testing::StrictMock;

// Scripts the interface with a mock, so that each test decides what one call returns and then
// checks what ConfigReader makes of it. The reader shares ownership of the mock through the
// pointer it is handed. The mock is strict: a call without an expectation fails the test.
// GoogleTest builds a new fixture for each test, so expectations do not carry over between tests;
// the loop over failure cases shares one mock and clears it by hand.
class ConfigReaderWithMock : public ::testing::Test {
  protected:
    std::shared_ptr<StrictMock<MockTarvoAidlInterface>> service =
            ndk::SharedRefBase::make<StrictMock<MockTarvoAidlInterface>>();
    // Must stay below `service`: members are initialised in declaration order, and this
    // initialiser uses that pointer.
    ConfigReader reader{service};
};

TEST_F(ConfigReaderWithMock, ReadsOneValuePerKey) {
    ConfigsAidl configs;
    configs.values = {100, 200};
    // Argument indexes start at 0, so 2 is the configs. The status keeps its default, which read()
    // never looks at; two values for two keys pass its size check.
    EXPECT_CALL(*service, tarvoGetConfig(ElementsAre(1, 2), _, _))
            .WillOnce(DoAll(SetArgPointee<2>(configs), returnOk()));
    const ConfigReader::Result result = reader.read({1, 2});
    EXPECT_EQ(result.outcome, ConfigReader::Outcome::kOk) << result.error;
    EXPECT_THAT(result.values, ElementsAre(100, 200));
}

TEST_F(ConfigReaderWithMock, TellsEachFailureApart) {
    const struct {
        const char* what;
        // Kept as a callable, so the status is made only when the mock answers.
        StatusAction answer;
        std::vector<int32_t> values;  // what the service leaves in the configs
        ConfigReader::Outcome expected;
    } cases[] = {
            {"unknown key",
             returnServiceSpecificError(1, "no such key"),
             {},
             ConfigReader::Outcome::kUnknownKey},
            {"another service error",
             returnServiceSpecificError(2),
             {},
             ConfigReader::Outcome::kFailed},
            {"service died",
             returnTransportFailure(STATUS_DEAD_OBJECT),
             {},
             ConfigReader::Outcome::kServiceGone},
            {"unknown operation",
             returnTransportFailure(STATUS_UNKNOWN_TRANSACTION),
             {},
             ConfigReader::Outcome::kFailed},
            {"refused",
             returnException(EX_SECURITY, "not you"),
             {},
             ConfigReader::Outcome::kFailed},
            {"too few values", returnOk(), {100}, ConfigReader::Outcome::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A lambda, because the answer has to fill the configs before it returns the status. For
        // "too few values" it leaves {100} and returns ok, so read() compares 1 value with 2 keys
        // and refuses.
        EXPECT_CALL(*service, tarvoGetConfig(ElementsAre(1, 2), _, _))
                .WillOnce([&](const std::vector<int32_t>&, auto*, ConfigsAidl* configs) {
                    configs->values = c.values;
                    return c.answer();
                });
        const ConfigReader::Result result = reader.read({1, 2});
        EXPECT_EQ(result.outcome, c.expected) << result.error;
        EXPECT_TRUE(result.values.empty());
        // The text comes from the status description for a failed call, and from read() itself
        // when the count is wrong.
        EXPECT_FALSE(result.error.empty());
        ::testing::Mock::VerifyAndClearExpectations(service.get());
    }
}

TEST_F(ConfigReaderWithMock, IsCompatibleOnlyWithVersionOneOrLater) {
    EXPECT_CALL(*service, getInterfaceVersion(_));  // the mock's default: the library's version
    EXPECT_TRUE(reader.isCompatible());
    // gMock tries the newest matching expectation first, so this call gets version 0, below the
    // minimum of 1, although the call itself succeeds.
    EXPECT_CALL(*service, getInterfaceVersion(_)).WillOnce(DoAll(SetArgPointee<0>(0), returnOk()));
    EXPECT_FALSE(reader.isCompatible());
    // Here the failed status alone decides: isCompatible() does not go on to compare the version.
    EXPECT_CALL(*service, getInterfaceVersion(_))
            .WillOnce(returnTransportFailure(STATUS_DEAD_OBJECT));
    EXPECT_FALSE(reader.isCompatible());
}

TEST_F(ConfigReaderWithMock, ReportsWhetherAnEventWasSent) {
    // ElementsAre() without arguments matches the empty list that report() passes as params. Two
    // WillOnce clauses mean exactly two calls, answered in this order.
    EXPECT_CALL(*service, tarvoEvent(7, "boot done", ElementsAre()))
            .WillOnce(returnOk())
            .WillOnce(returnTransportFailure(STATUS_DEAD_OBJECT));
    EXPECT_TRUE(reader.report(7, "boot done"));
    EXPECT_FALSE(reader.report(7, "boot done"));
}

}  // namespace
