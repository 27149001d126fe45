// A failed call as the client reports it: what kind of failure, its exit
// status, and how it reads in text and in JSON.
#pragma once

#include <cstdint>
#include <string>

#include "ExitCode.h"
#include "JsonWriter.h"

namespace orbatune::tools {

// The parts of a non-ok status object, copied out of it.
struct CallFailure {
    int32_t exception = 0;        // EX_TRANSACTION_FAILED for a failure in the runtime
    int32_t status = 0;           // the runtime's code, for EX_TRANSACTION_FAILED
    int32_t serviceSpecific = 0;  // for EX_SERVICE_SPECIFIC
    std::string message;
};

enum class FailureKind {
    kRefused,  // the service answered with an exception or a service-specific error
    kDied,     // the service went away (STATUS_DEAD_OBJECT)
    kFailed,   // any other failure in the runtime
};

FailureKind classify(const CallFailure& failure);

ExitCode exitCodeFor(FailureKind kind);

// "refused", "died", "failed": the kind as the JSON output names it.
const char* kindName(FailureKind kind);

// One line for a person, such as "refused: EX_SERVICE_SPECIFIC (-8),
// service-specific error 1: unknown config key 9" or "the service died:
// STATUS_DEAD_OBJECT (-32)".
std::string describeFailure(const CallFailure& failure);

// Writes the members of the "error" object: "kind", then "exception" or
// "status" as {"name", "code"}, and "serviceSpecific" and "message" when
// there are. The caller opens and closes the object.
void writeFailureMembers(JsonWriter& json, const CallFailure& failure);

}  // namespace orbatune::tools
