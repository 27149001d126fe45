// The environment's choice of transport: BINDER_HOST_TRANSPORT (socket, the
// default when unset or empty, or kernel) and, for the kernel driver,
// BINDER_HOST_DEVICE (default /dev/binder).
#pragma once

#include <string>

namespace binder_host {

enum class TransportKind { kSocket, kKernel };

struct TransportSetting {
    TransportKind kind = TransportKind::kSocket;
    std::string device;  // for kKernel
};

constexpr const char* kDefaultBinderDevice = "/dev/binder";

// Reads the two values (null: unset). False with `*error`, a sentence
// naming the variable and the value, for a transport this runtime does not
// have or an empty device path. Nothing falls back silently.
[[nodiscard]] bool parseTransportSetting(const char* transport, const char* device,
                                         TransportSetting* setting, std::string* error);

}  // namespace binder_host
