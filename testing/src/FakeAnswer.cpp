/*
 * Builds scripted answers and turns them into binder statuses on demand. The named factories start
 * from a default-constructed answer and set what their kind needs, after() derives a delayed copy,
 * and makeStatus() uses the kind to decide how the code and message are read. The delay is only
 * stored here; the service that plays the answer does the sleeping.
 */
#include <aidl/vendor/zorvik/hardware/orbatune/testing/FakeAnswer.h>

#include <utility>

namespace aidl::vendor::zorvik::hardware::orbatune {

FakeAnswer FakeAnswer::ok() {
    return FakeAnswer();
}

FakeAnswer FakeAnswer::configs(StatusAidl status, ConfigsAidl configs) {
    FakeAnswer answer;
    // Marks both records as present, so the fake service copies them to the caller's
    // out-parameters; without this flag it leaves them untouched.
    answer.hasResults_ = true;
    answer.statusRecord_ = std::move(status);
    answer.configsRecord_ = std::move(configs);
    return answer;
}

FakeAnswer FakeAnswer::serviceSpecificError(int32_t code, std::string message) {
    FakeAnswer answer;
    answer.kind_ = Kind::kServiceSpecific;
    answer.code_ = code;
    answer.message_ = std::move(message);
    return answer;
}

FakeAnswer FakeAnswer::exception(binder_exception_t exception, std::string message) {
    FakeAnswer answer;
    answer.kind_ = Kind::kException;
    answer.code_ = exception;
    answer.message_ = std::move(message);
    return answer;
}

FakeAnswer FakeAnswer::transportFailure(binder_status_t status) {
    FakeAnswer answer;
    answer.kind_ = Kind::kTransportFailure;
    answer.code_ = status;
    return answer;
}

FakeAnswer FakeAnswer::after(std::chrono::milliseconds delay) const {
    // Changes a copy, so one answer can serve as the base for several delays. A second after()
    // replaces the first delay instead of adding to it.
    FakeAnswer answer = *this;
    answer.delay_ = delay;
    return answer;
}

::ndk::ScopedAStatus FakeAnswer::makeStatus() const {
    // No default label, so the compiler can warn here when a new Kind is added.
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

}  // namespace aidl::vendor::zorvik::hardware::orbatune
