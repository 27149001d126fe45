#include <aidl/vendor/zorvik/hardware/orbatune/testing/MockTarvoAidlInterface.h>

namespace aidl::vendor::zorvik::hardware::orbatune {

using ::testing::_;

// Out of line: the mock's machinery is large, and a constructor here is
// compiled once instead of in every test that makes a mock.
MockTarvoAidlInterface::MockTarvoAidlInterface() {
    ON_CALL(*this, tarvoEvent).WillByDefault(returnOk());
    ON_CALL(*this, tarvoGetConfig).WillByDefault(returnOk());
    ON_CALL(*this, tarvoSetConfig).WillByDefault(returnOk());
    ON_CALL(*this, getInterfaceVersion(_)).WillByDefault([](int32_t* version) {
        *version = ITarvoAidlInterface::version;
        return ::ndk::ScopedAStatus::ok();
    });
    ON_CALL(*this, getInterfaceHash(_)).WillByDefault([](std::string* hash) {
        *hash = ITarvoAidlInterface::hash;
        return ::ndk::ScopedAStatus::ok();
    });
    ON_CALL(*this, asBinder).WillByDefault([] { return ::ndk::SpAIBinder(); });
    ON_CALL(*this, isRemote).WillByDefault(::testing::Return(false));
    ON_CALL(*this, dump).WillByDefault(::testing::Return(STATUS_OK));
    ON_CALL(*this, handleShellCommand).WillByDefault(::testing::Return(STATUS_OK));
}

MockTarvoAidlInterface::~MockTarvoAidlInterface() {}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
