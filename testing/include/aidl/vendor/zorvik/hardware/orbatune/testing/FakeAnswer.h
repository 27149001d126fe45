/*
 * FakeAnswer: one scripted answer of FakeTarvoService: what an operation
 * returns (ok, a service-specific error, an exception or a transport
 * failure), the records tarvoGetConfig fills in, and how long the fake waits
 * before answering. A plain value: copied into the fake's script, and
 * reusable as an operation's default.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace aidl::vendor::zorvik::hardware::orbatune {

class FakeAnswer {
  public:
    /* An ok status; tarvoGetConfig leaves both records as they were made. */
    static FakeAnswer ok();
    /* An ok status with the records tarvoGetConfig answers (the other
     * operations have no results and ignore them). */
    static FakeAnswer configs(StatusAidl status, ConfigsAidl configs);
    /* EX_SERVICE_SPECIFIC carrying `code`, as
     * AStatus_fromServiceSpecificErrorWithMessage makes it. */
    static FakeAnswer serviceSpecificError(int32_t code, std::string message = {});
    /* Any other exception (EX_ILLEGAL_ARGUMENT, EX_SECURITY, ...). */
    static FakeAnswer exception(binder_exception_t exception, std::string message = {});
    /* A transport failure carrying `status`: STATUS_DEAD_OBJECT as when the
     * service died, STATUS_UNKNOWN_TRANSACTION as from a service that does
     * not know the operation, STATUS_TIMED_OUT, ... Called directly, the
     * fake returns it as AStatus_fromStatus makes it; through a proxy the
     * stub hands it to the runtime as the transaction's result, so the
     * client sees it exactly as it would see the real failure (and a proxy
     * given STATUS_UNKNOWN_TRANSACTION turns to the default implementation
     * when one is installed). */
    static FakeAnswer transportFailure(binder_status_t status);

    /* This answer, given after `delay` has passed. The wait runs on the
     * thread that called the operation: over a proxy, one of the runtime's
     * serving threads. */
    [[nodiscard]] FakeAnswer after(std::chrono::milliseconds delay) const;

    /* The status this answer stands for, made anew on every call. */
    [[nodiscard]] ::ndk::ScopedAStatus makeStatus() const;

    const StatusAidl& status() const { return statusRecord_; }
    const ConfigsAidl& configs() const { return configsRecord_; }
    std::chrono::milliseconds delay() const { return delay_; }
    /* Whether the answer fills in tarvoGetConfig's records. */
    bool hasResults() const { return hasResults_; }

  private:
    enum class Kind { kOk, kServiceSpecific, kException, kTransportFailure };

    Kind kind_ = Kind::kOk;
    int32_t code_ = 0;  // the service-specific code, exception or transport status
    std::string message_;
    bool hasResults_ = false;
    StatusAidl statusRecord_;
    ConfigsAidl configsRecord_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
