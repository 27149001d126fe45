// Which transport the runtime of this test process uses, for tests that run
// on the socket and on the kernel transport alike. The runtime reads the
// same settings once, when its process state is made.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace binder_host::testing {

// BINDER_HOST_TRANSPORT=kernel.
inline bool processUsesKernelTransport() {
    const char* transport = std::getenv("BINDER_HOST_TRANSPORT");
    return transport != nullptr && std::strcmp(transport, "kernel") == 0;
}

// BINDER_HOST_DEVICE, or the driver's usual node.
inline std::string binderDevice() {
    const char* device = std::getenv("BINDER_HOST_DEVICE");
    return device != nullptr && *device != '\0' ? device : "/dev/binder";
}

// `instance` itself where each test has a registry of its own (the socket
// transport's directory); on the kernel transport, where one service manager
// serves every test of a run, a name of `instance` that no other test of
// the run has taken. Call it from the test's thread.
inline std::string instanceOfThisTest(const std::string& instance) {
    if (!processUsesKernelTransport()) return instance;
    static int taken = 0;
    return instance + "-" + std::to_string(::getpid()) + "-" + std::to_string(++taken);
}

}  // namespace binder_host::testing
