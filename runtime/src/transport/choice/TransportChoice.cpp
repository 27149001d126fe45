/*
 * Turns the environment's setting into a running transport. The socket transport is built
 * directly; the kernel one is opened on the configured device and given a socket transport to host
 * its loopback proxies. A bad setting or a device that will not open ends in null with a logged
 * reason, not in a switch to the other transport.
 */
#include "transport/choice/TransportChoice.h"

#include <cstdlib>
#include <new>
#include <string>

#include "base/TransportLog.h"
#include "transport/choice/TransportSetting.h"
#include "transport/kernel/KernelProcessTransport.h"
#include "transport/socket/SocketProcessTransport.h"

namespace binder_host {

std::unique_ptr<ProcessTransport> makeProcessTransport(std::string* whyNot) noexcept {
    try {
        TransportSetting setting;
        std::string error;
        if (!parseTransportSetting(std::getenv("BINDER_HOST_TRANSPORT"),
                                   std::getenv("BINDER_HOST_DEVICE"), &setting, &error)) {
            logTransport("%s", error.c_str());
            // Moved only after logging, since the move empties `error`.
            if (whyNot != nullptr) *whyNot = std::move(error);
            return nullptr;
        }
        if (setting.kind == TransportKind::kSocket) {
            return std::unique_ptr<ProcessTransport>(new (std::nothrow)
                                                             socket::SocketProcessTransport());
        }
        // The driver cannot take a process's calls to itself, so loopback
        // proxies go over a socket pair of their own.
        std::unique_ptr<ProcessTransport> loopbackHost(new (std::nothrow)
                                                               socket::SocketProcessTransport());
        if (!loopbackHost) return nullptr;
        // Ownership of the loopback host passes to open() whether or not the device can be used.
        std::unique_ptr<ProcessTransport> kernel = kernel::KernelProcessTransport::open(
                setting.device.c_str(), std::move(loopbackHost), &error);
        if (!kernel) {
            error = "BINDER_HOST_TRANSPORT=kernel: " + error;
            logTransport("%s", error.c_str());
            if (whyNot != nullptr) *whyNot = std::move(error);
            return nullptr;
        }
        return kernel;
    } catch (const std::bad_alloc&) {
        // String building above can throw, and this function is noexcept, so exhaustion has to end
        // here as null.
        return nullptr;
    }
}

}  // namespace binder_host
