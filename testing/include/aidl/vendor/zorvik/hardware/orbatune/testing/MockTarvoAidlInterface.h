/*
 * MockTarvoAidlInterface: a GoogleMock mock of ITarvoAidlInterface, every
 * virtual of the interface mocked, for unit tests of a client that takes an
 * std::shared_ptr<ITarvoAidlInterface>.
 *
 * Make it with ndk::SharedRefBase::make<MockTarvoAidlInterface>() (or wrap
 * it in ::testing::StrictMock / NiceMock the same way). Until a test says
 * otherwise, the operations answer an ok status and leave their out values
 * alone, getInterfaceVersion and getInterfaceHash answer the library's
 * version and hash, asBinder gives no binder and isRemote false: the
 * defaults are ON_CALLs, so EXPECT_CALL and StrictMock work as usual.
 *
 * The operations return ndk::ScopedAStatus, which is move-only: script them
 * with the actions of StatusActions.h, or a lambda:
 *
 *   EXPECT_CALL(*mock, tarvoGetConfig(ElementsAre(1), _, _))
 *       .WillOnce(DoAll(SetArgPointee<2>(ConfigsAidl{{100}}), returnOk()));
 *   EXPECT_CALL(*mock, tarvoEvent).WillOnce(returnTransportFailure(STATUS_DEAD_OBJECT));
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/testing/StatusActions.h>

#include <android/binder_auto_utils.h>

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune {

class MockTarvoAidlInterface : public ITarvoAidlInterface {
  public:
    MockTarvoAidlInterface();
    ~MockTarvoAidlInterface() override;

    MOCK_METHOD(::ndk::ScopedAStatus, tarvoEvent,
                (int32_t in_code, const std::string& in_text,
                 const std::vector<int32_t>& in_params),
                (override));
    MOCK_METHOD(::ndk::ScopedAStatus, tarvoGetConfig,
                (const std::vector<int32_t>& in_request, StatusAidl* out_status,
                 ConfigsAidl* out_configs),
                (override));
    MOCK_METHOD(::ndk::ScopedAStatus, tarvoSetConfig,
                (int32_t in_code, const std::vector<int32_t>& in_firstList,
                 const std::vector<int32_t>& in_secondList),
                (override));
    MOCK_METHOD(::ndk::ScopedAStatus, getInterfaceVersion, (int32_t * _aidl_return), (override));
    MOCK_METHOD(::ndk::ScopedAStatus, getInterfaceHash, (std::string * _aidl_return), (override));

    MOCK_METHOD(::ndk::SpAIBinder, asBinder, (), (override));
    MOCK_METHOD(bool, isRemote, (), (override));
    MOCK_METHOD(binder_status_t, dump, (int fd, const char** args, uint32_t numArgs), (override));
    MOCK_METHOD(binder_status_t, handleShellCommand,
                (int in, int out, int err, const char** argv, uint32_t argc), (override));
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
