/*
 * Runs parseTransportSetting() over pairs of transport and device values, where null stands for an
 * unset variable. A valid pair must give the transport kind, and for the kernel transport its
 * device too; an invalid one must give an error text that names the culprit.
 */
#include "transport/choice/TransportSetting.h"

#include <gtest/gtest.h>

namespace binder_host {
namespace {

TEST(TransportSetting, ReadsTheTransportAndItsDevice) {
    struct Case {
        const char* transport;
        const char* device;
        bool valid;
        TransportKind kind;
        const char* expectedDevice;  // for kKernel
        const char* errorNames;      // what the error must name
    };
    // An empty transport counts as unset, but an empty device is an error once the kernel
    // transport is chosen. With the socket transport the device has no say. Names must match
    // exactly, so a capital letter or a trailing space is refused.
    const Case cases[] = {
            {nullptr, nullptr, true, TransportKind::kSocket, "", nullptr},
            {"", "/dev/other", true, TransportKind::kSocket, "", nullptr},
            {"socket", nullptr, true, TransportKind::kSocket, "", nullptr},
            {"kernel", nullptr, true, TransportKind::kKernel, "/dev/binder", nullptr},
            {"kernel", "/dev/binderfs/mine", true, TransportKind::kKernel, "/dev/binderfs/mine",
             nullptr},
            {"kernel", "", false, TransportKind::kSocket, "", "BINDER_HOST_DEVICE"},
            {"Kernel", nullptr, false, TransportKind::kSocket, "", "BINDER_HOST_TRANSPORT=Kernel"},
            {"binder", nullptr, false, TransportKind::kSocket, "", "BINDER_HOST_TRANSPORT=binder"},
            {"socket ", nullptr, false, TransportKind::kSocket, "", "socket "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.transport ? test.transport : "(unset)") + " / " +
                     (test.device ? test.device : "(unset)"));
        TransportSetting setting;
        std::string error;
        ASSERT_EQ(parseTransportSetting(test.transport, test.device, &setting, &error), test.valid);
        // Valid rows have a null errorNames, which must not reach find(); invalid rows skip the
        // checks on the setting.
        if (!test.valid) {
            EXPECT_NE(error.find(test.errorNames), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(setting.kind, test.kind);
        if (test.kind == TransportKind::kKernel) {
            EXPECT_EQ(setting.device, test.expectedDevice);
        }
    }
}

}  // namespace
}  // namespace binder_host
