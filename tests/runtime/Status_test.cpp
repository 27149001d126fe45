#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

struct StatusDeleter {
    void operator()(AStatus* status) const { AStatus_delete(status); }
};
using StatusPtr = std::unique_ptr<AStatus, StatusDeleter>;

struct ParcelDeleter {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelDeleter>;

struct StatusCase {
    const char* name;
    std::function<AStatus*()> make;
    bool isOk;
    binder_exception_t exception;
    int32_t serviceSpecific;
    binder_status_t status;
    const char* message;
    // Text the description must contain.
    const char* describedAs;
};

const StatusCase kCases[] = {
        {"newOk", [] { return AStatus_newOk(); }, true, EX_NONE, 0, STATUS_OK, "", "ok"},
        {"fromStatus(OK)", [] { return AStatus_fromStatus(STATUS_OK); }, true, EX_NONE, 0,
         STATUS_OK, "", "ok"},
        {"fromStatus(DEAD_OBJECT)", [] { return AStatus_fromStatus(STATUS_DEAD_OBJECT); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_DEAD_OBJECT, "", "STATUS_DEAD_OBJECT"},
        {"fromStatus(UNKNOWN_TRANSACTION)",
         [] { return AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_UNKNOWN_TRANSACTION, "", "-74"},
        {"fromStatus(not a status code)", [] { return AStatus_fromStatus(-12345); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_UNKNOWN_ERROR, "", "STATUS_UNKNOWN_ERROR"},
        {"fromStatus(positive)", [] { return AStatus_fromStatus(7); }, false, EX_TRANSACTION_FAILED,
         0, STATUS_UNKNOWN_ERROR, "", "STATUS_UNKNOWN_ERROR"},
        {"fromExceptionCode(NONE)", [] { return AStatus_fromExceptionCode(EX_NONE); }, true,
         EX_NONE, 0, STATUS_OK, "", "ok"},
        {"fromExceptionCode(ILLEGAL_ARGUMENT)",
         [] { return AStatus_fromExceptionCode(EX_ILLEGAL_ARGUMENT); }, false, EX_ILLEGAL_ARGUMENT,
         0, STATUS_OK, "", "EX_ILLEGAL_ARGUMENT"},
        {"fromExceptionCode(TRANSACTION_FAILED)",
         [] { return AStatus_fromExceptionCode(EX_TRANSACTION_FAILED); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_FAILED_TRANSACTION, "", "STATUS_FAILED_TRANSACTION"},
        {"fromExceptionCode(SERVICE_SPECIFIC)",
         [] { return AStatus_fromExceptionCode(EX_SERVICE_SPECIFIC); }, false, EX_SERVICE_SPECIFIC,
         0, STATUS_OK, "", "EX_SERVICE_SPECIFIC"},
        {"fromExceptionCodeWithMessage(SECURITY)",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "denied"); }, false,
         EX_SECURITY, 0, STATUS_OK, "denied", "'denied'"},
        {"fromExceptionCodeWithMessage(null message)",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_NULL_POINTER, nullptr); }, false,
         EX_NULL_POINTER, 0, STATUS_OK, "", "EX_NULL_POINTER"},
        {"fromExceptionCodeWithMessage(NONE)",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_NONE, "ignored"); }, true, EX_NONE, 0,
         STATUS_OK, "", "ok"},
        {"fromServiceSpecificError", [] { return AStatus_fromServiceSpecificError(42); }, false,
         EX_SERVICE_SPECIFIC, 42, STATUS_OK, "", "42"},
        {"fromServiceSpecificError(0)", [] { return AStatus_fromServiceSpecificError(0); }, false,
         EX_SERVICE_SPECIFIC, 0, STATUS_OK, "", "error 0"},
        {"fromServiceSpecificErrorWithMessage",
         [] { return AStatus_fromServiceSpecificErrorWithMessage(-7, "out of range"); }, false,
         EX_SERVICE_SPECIFIC, -7, STATUS_OK, "out of range", "-7"},
};

void expectStatus(const AStatus* status, const StatusCase& expected) {
    EXPECT_EQ(AStatus_isOk(status), expected.isOk);
    EXPECT_EQ(AStatus_getExceptionCode(status), expected.exception);
    EXPECT_EQ(AStatus_getServiceSpecificError(status), expected.serviceSpecific);
    EXPECT_EQ(AStatus_getStatus(status), expected.status);
    EXPECT_STREQ(AStatus_getMessage(status), expected.message);
}

TEST(StatusTest, EveryConstructorThroughEveryGetter) {
    for (const StatusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        StatusPtr status(c.make());
        ASSERT_NE(status, nullptr);
        expectStatus(status.get(), c);
        const char* description = AStatus_getDescription(status.get());
        ASSERT_NE(description, nullptr);
        EXPECT_NE(std::string(description).find(c.describedAs), std::string::npos) << description;
        if (*c.message != '\0') {
            EXPECT_NE(std::string(description).find(c.message), std::string::npos) << description;
        }
        AStatus_deleteDescription(description);
    }
}

TEST(StatusTest, StatusHeaderRoundTripsEveryStatusThatCanTravel) {
    for (const StatusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        StatusPtr status(c.make());
        ParcelPtr parcel(AParcel_create());
        const binder_status_t written = AParcel_writeStatusHeader(parcel.get(), status.get());
        if (c.exception == EX_TRANSACTION_FAILED) {
            // A transport failure is the transaction's result, not a reply.
            EXPECT_EQ(written, c.status);
            EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
            continue;
        }
        ASSERT_EQ(written, STATUS_OK);
        const int32_t size = AParcel_getDataSize(parcel.get());
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        AStatus* read = nullptr;
        ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), &read), STATUS_OK);
        StatusPtr readBack(read);
        expectStatus(readBack.get(), c);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), size);
    }
}

TEST(StatusTest, OkIsSharedAndDeletingItIsHarmless) {
    AStatus* first = AStatus_newOk();
    AStatus* second = AStatus_fromStatus(STATUS_OK);
    EXPECT_EQ(first, second);
    AStatus_delete(first);
    AStatus_delete(second);
    AStatus_delete(nullptr);
    StatusPtr third(AStatus_newOk());
    EXPECT_TRUE(AStatus_isOk(third.get()));
    EXPECT_STREQ(AStatus_getMessage(third.get()), "");
}

TEST(StatusTest, MessageIsCopied) {
    std::string message = "first";
    StatusPtr status(AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, message.c_str()));
    message.assign("second");
    EXPECT_STREQ(AStatus_getMessage(status.get()), "first");
}

}  // namespace
