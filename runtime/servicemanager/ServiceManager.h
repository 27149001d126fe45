// The service manager for the kernel transport: the device's context
// manager (handle 0), keeping a ServiceTable and answering the calls of
// transport/kernel/ServiceManagerProtocol.h.
#pragma once

namespace binder_host::servicemanager {

// Becomes the context manager of `device` and serves for the process's
// life; once it is the context manager, writes "ready\n" to `readyFd` (when
// not -1) and closes it. Returns (1, with a line on standard error naming
// the node) only when it cannot start.
int runServiceManager(const char* device, int readyFd) noexcept;

}  // namespace binder_host::servicemanager
