/*
 * Checks how a failed call is classified and reported. A table of failures, given as exception
 * code, status, service-specific number and message, is run through classification, the exit code,
 * the text for people and the JSON members. A second test fixes the number behind each exit code,
 * since scripts see the number and not the name.
 */
#include "CallFailure.h"

#include <gtest/gtest.h>

#include <string>

namespace orbatune::tools {
namespace {

// With this exception code the status in the second field decides the outcome: -32 counts as died,
// while -74 counts as failed.
constexpr int32_t kTransactionFailed = -129;
// With this code the third field is reported as well, even when negative, as the case with -5
// shows.
constexpr int32_t kServiceSpecific = -8;

TEST(CallFailureTest, EachFailureHasItsKindExitStatusTextAndJson) {
    struct Case {
        CallFailure failure;
        FailureKind kind;
        ExitCode exit;
        const char* text;
        const char* json;
    };
    // An empty message leaves out both the colon in the text and the "message" member in the JSON.
    // An exception code without a known name, -42 here, is still reported by number, with an empty
    // name in the JSON.
    const Case cases[] = {
            {{kTransactionFailed, -32, 0, ""},
             FailureKind::kDied,
             ExitCode::kDied,
             "the service died: STATUS_DEAD_OBJECT (-32)",
             R"({"kind":"died","status":{"name":"STATUS_DEAD_OBJECT","code":-32}})"},
            {{kTransactionFailed, INT32_MIN + 2, 0, ""},
             FailureKind::kFailed,
             ExitCode::kFailed,
             "failed: STATUS_FAILED_TRANSACTION (-2147483646)",
             R"({"kind":"failed","status":{"name":"STATUS_FAILED_TRANSACTION","code":-2147483646}})"},
            {{kTransactionFailed, -74, 0, ""},
             FailureKind::kFailed,
             ExitCode::kFailed,
             "failed: STATUS_UNKNOWN_TRANSACTION (-74)",
             R"({"kind":"failed","status":{"name":"STATUS_UNKNOWN_TRANSACTION","code":-74}})"},
            {{kServiceSpecific, 0, 1, "unknown config key 9"},
             FailureKind::kRefused,
             ExitCode::kRefused,
             "refused: EX_SERVICE_SPECIFIC (-8), service-specific error 1: unknown config key 9",
             R"({"kind":"refused","exception":{"name":"EX_SERVICE_SPECIFIC","code":-8},)"
             R"("serviceSpecific":1,"message":"unknown config key 9"})"},
            {{kServiceSpecific, 0, -5, ""},
             FailureKind::kRefused,
             ExitCode::kRefused,
             "refused: EX_SERVICE_SPECIFIC (-8), service-specific error -5",
             R"({"kind":"refused","exception":{"name":"EX_SERVICE_SPECIFIC","code":-8},)"
             R"("serviceSpecific":-5})"},
            {{-3, 0, 0, "too many keys"},
             FailureKind::kRefused,
             ExitCode::kRefused,
             "refused: EX_ILLEGAL_ARGUMENT (-3): too many keys",
             R"({"kind":"refused","exception":{"name":"EX_ILLEGAL_ARGUMENT","code":-3},)"
             R"("message":"too many keys"})"},
            {{-42, 0, 0, "\"odd\""},
             FailureKind::kRefused,
             ExitCode::kRefused,
             "refused: unknown exception (-42): \"odd\"",
             R"({"kind":"refused","exception":{"name":"","code":-42},"message":"\"odd\""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify(c.failure), c.kind);
        // Takes the expected kind, not the classified one, so a wrong classification does not show
        // up here as a wrong exit code too.
        EXPECT_EQ(exitCodeFor(c.kind), c.exit);
        EXPECT_EQ(describeFailure(c.failure), c.text);
        JsonWriter json;
        json.beginObject();
        // Writes members alone; the caller opens and closes the object around them.
        writeFailureMembers(json, c.failure);
        json.endObject();
        EXPECT_EQ(json.text(), c.json);
    }
}

TEST(CallFailureTest, ExitStatusesAreDistinct) {
    EXPECT_EQ(exitStatus(ExitCode::kOk), 0);
    EXPECT_EQ(exitStatus(ExitCode::kRefused), 1);
    EXPECT_EQ(exitStatus(ExitCode::kUsage), 2);
    EXPECT_EQ(exitStatus(ExitCode::kNotFound), 3);
    EXPECT_EQ(exitStatus(ExitCode::kDied), 4);
    EXPECT_EQ(exitStatus(ExitCode::kFailed), 5);
}

}  // namespace
}  // namespace orbatune::tools
