/*
 * Turns a failed binder call into a kind, an exit code, a sentence and JSON members. The text and
 * the JSON both start from classify, so they agree on whether the exception or the transport
 * status is the part worth reporting.
 */
#include "CallFailure.h"

#include <android/binder_status.h>

#include "StatusNames.h"

namespace orbatune::tools {
namespace {

void writeNamedCode(JsonWriter& json, std::string_view name, int32_t code) {
    json.beginObject().key("name").value(name).key("code").value(code).endObject();
}

}  // namespace

// The exception decides first, and `status` counts only under EX_TRANSACTION_FAILED: with
// STATUS_DEAD_OBJECT that gives kDied, with another status kFailed. Every other exception value
// gives kRefused, EX_NONE included, so call this only for a call that did fail.
FailureKind classify(const CallFailure& failure) {
    if (failure.exception != EX_TRANSACTION_FAILED) return FailureKind::kRefused;
    return failure.status == STATUS_DEAD_OBJECT ? FailureKind::kDied : FailureKind::kFailed;
}

ExitCode exitCodeFor(FailureKind kind) {
    switch (kind) {
        case FailureKind::kRefused:
            return ExitCode::kRefused;
        case FailureKind::kDied:
            return ExitCode::kDied;
        case FailureKind::kFailed:
            return ExitCode::kFailed;
    }
    // Reached only by a value outside the enumerators, which is treated as a plain failure.
    return ExitCode::kFailed;
}

const char* kindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::kRefused:
            return "refused";
        case FailureKind::kDied:
            return "died";
        case FailureKind::kFailed:
            return "failed";
    }
    return "failed";
}

std::string describeFailure(const CallFailure& failure) {
    const FailureKind kind = classify(failure);
    std::string out;
    if (kind == FailureKind::kDied) {
        out = "the service died: " + describeStatus(failure.status);
    } else if (kind == FailureKind::kFailed) {
        out = "failed: " + describeStatus(failure.status);
    } else {
        out = "refused: " + describeException(failure.exception);
        // With error 7 and message "busy", the text ends in ", service-specific error 7: busy".
        if (failure.exception == EX_SERVICE_SPECIFIC) {
            out += ", service-specific error " + std::to_string(failure.serviceSpecific);
        }
    }
    if (!failure.message.empty()) out += ": " + failure.message;
    return out;
}

// Adds members to an object the caller has already begun and must end itself. A refusal gets
// "exception", the other kinds get "status", never both.
void writeFailureMembers(JsonWriter& json, const CallFailure& failure) {
    const FailureKind kind = classify(failure);
    json.key("kind").value(kindName(kind));
    if (kind == FailureKind::kRefused) {
        json.key("exception");
        writeNamedCode(json, exceptionName(failure.exception), failure.exception);
        if (failure.exception == EX_SERVICE_SPECIFIC) {
            json.key("serviceSpecific").value(failure.serviceSpecific);
        }
    } else {
        json.key("status");
        writeNamedCode(json, statusName(failure.status), failure.status);
    }
    if (!failure.message.empty()) json.key("message").value(failure.message);
}

}  // namespace orbatune::tools
