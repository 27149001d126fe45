/*
 * Maps the two raw environment values to a TransportSetting by exact, case-sensitive comparison,
 * so "Kernel" is rejected.
 */
#include "transport/choice/TransportSetting.h"

#include <cstring>

namespace binder_host {

bool parseTransportSetting(const char* transport, const char* device, TransportSetting* setting,
                           std::string* error) {
    *setting = TransportSetting{};
    // The device value is not looked at for the socket transport, so even an empty one is accepted
    // here.
    if (transport == nullptr || *transport == '\0' || std::strcmp(transport, "socket") == 0) {
        return true;
    }
    if (std::strcmp(transport, "kernel") != 0) {
        *error = std::string("BINDER_HOST_TRANSPORT=") + transport +
                 " names no transport of this runtime (socket or kernel)";
        return false;
    }
    // Set before the device is checked, so after a false return `*setting` may be half filled and
    // must not be used.
    setting->kind = TransportKind::kKernel;
    if (device == nullptr) {
        setting->device = kDefaultBinderDevice;
        return true;
    }
    if (*device == '\0') {
        *error = "BINDER_HOST_DEVICE is set but empty: name the binder device node "
                 "(default /dev/binder)";
        return false;
    }
    setting->device = device;
    return true;
}

}  // namespace binder_host
