/*
 * GoogleMock actions that answer an ndk::ScopedAStatus, for the mocked
 * operations of MockTarvoAidlInterface (or any mocked method returning one).
 * ScopedAStatus is move-only, so ::testing::Return cannot carry it; each of
 * these makes a new status on every call, so they also serve WillRepeatedly
 * and ON_CALL, and they ignore the call's arguments, so one fits every
 * operation.
 */
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

#include <cstdint>
#include <string>
#include <utility>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* The action object behind the functions below. */
class StatusAction {
  public:
    enum class Kind { kOk, kServiceSpecific, kException, kTransportFailure };

    StatusAction(Kind kind, int32_t code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    template <typename... Args>
    ::ndk::ScopedAStatus operator()(Args&&... /*arguments*/) const {
        switch (kind_) {
            case Kind::kServiceSpecific:
                return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(code_,
                                                                                 message_.c_str());
            case Kind::kException:
                return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(code_, message_.c_str());
            case Kind::kTransportFailure:
                return ::ndk::ScopedAStatus::fromStatus(code_);
            case Kind::kOk:
                break;
        }
        return ::ndk::ScopedAStatus::ok();
    }

  private:
    Kind kind_;
    int32_t code_;
    std::string message_;
};

/* An ok status. */
inline StatusAction returnOk() {
    return StatusAction(StatusAction::Kind::kOk, 0, {});
}

/* EX_SERVICE_SPECIFIC carrying `code`: the service refused the call. */
inline StatusAction returnServiceSpecificError(int32_t code, std::string message = {}) {
    return StatusAction(StatusAction::Kind::kServiceSpecific, code, std::move(message));
}

/* An exception such as EX_ILLEGAL_ARGUMENT or EX_SECURITY. */
inline StatusAction returnException(binder_exception_t exception, std::string message = {}) {
    return StatusAction(StatusAction::Kind::kException, exception, std::move(message));
}

/* A transport failure as a proxy returns it: STATUS_DEAD_OBJECT when the
 * service died, STATUS_UNKNOWN_TRANSACTION when it does not know the call,
 * and so on. */
inline StatusAction returnTransportFailure(binder_status_t status) {
    return StatusAction(StatusAction::Kind::kTransportFailure, status, {});
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
