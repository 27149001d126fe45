// One open binder device node: the descriptor, the version check, the
// receive mapping the driver places incoming buffers in, and the
// BINDER_WRITE_READ call every thread talks to the driver through.
#pragma once

#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "transport/kernel/CommandWriter.h"
#include "transport/kernel/ReceivedTransaction.h"

namespace binder_host::kernel {

class BinderDevice {
  public:
    // The receive mapping: the driver gives one-way calls half of it.
    static constexpr size_t kReceiveMappingSize = 1024 * 1024;

    // Opens `path` (a character device, opened once, O_RDWR | O_CLOEXEC),
    // checks the driver speaks BINDER_CURRENT_PROTOCOL_VERSION, maps the
    // receive buffer and lets the driver ask for up to `maxThreads` looper
    // threads beyond those that enter the loop themselves.
    //
    // Returns STATUS_OK with `*device` set, or: STATUS_NO_INIT when the node
    // is missing, not a character device, not a binder device or of another
    // protocol version; STATUS_PERMISSION_DENIED when it may not be opened;
    // STATUS_NO_MEMORY when the mapping fails. On failure `*error` names the
    // node and says what is wrong.
    [[nodiscard]] static binder_status_t open(const char* path, uint32_t maxThreads,
                                              std::unique_ptr<BinderDevice>* device,
                                              std::string* error);

    ~BinderDevice();
    BinderDevice(const BinderDevice&) = delete;
    BinderDevice& operator=(const BinderDevice&) = delete;

    // Makes this process the context manager (handle 0 for everyone else).
    // STATUS_ALREADY_EXISTS when another process is; STATUS_PERMISSION_DENIED
    // when the security module forbids it.
    [[nodiscard]] binder_status_t becomeContextManager();

    // Lets the driver ask for up to `count` looper threads (BR_SPAWN_LOOPER)
    // beyond those that enter the loop themselves.
    [[nodiscard]] binder_status_t setMaxThreads(uint32_t count);

    // One BINDER_WRITE_READ for the calling thread: hands the driver all of
    // `commands` (the consumed ones are dropped from it, also on failure)
    // and, when `readCapacity` > 0, blocks until the driver has written at
    // least one return into `readBuffer`; `*readSize` gets how many bytes
    // (checked not to exceed `readCapacity`). An interrupted call is
    // resumed. Any thread; each thread uses its own buffers.
    //
    // Returns STATUS_OK, or statusForIoctlError() of the failure.
    [[nodiscard]] binder_status_t writeRead(CommandWriter& commands, uint8_t* readBuffer,
                                            size_t readCapacity, size_t* readSize);

    ReceiveMapping receiveMapping() const { return mapping_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    BinderDevice(int fd, ReceiveMapping mapping, std::string path)
        : fd_(fd), mapping_(mapping), path_(std::move(path)) {}

    int fd_;
    ReceiveMapping mapping_;
    std::string path_;
};

}  // namespace binder_host::kernel
