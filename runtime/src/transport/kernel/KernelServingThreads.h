// The kernel transport's serving threads: the driver's looper protocol
// (KernelTransport::serve) and, for work the process layer posts, one
// thread of their own, since a thread blocked in the driver cannot be
// handed anything but transactions.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "transport/ServingThreads.h"
#include "transport/kernel/KernelTransport.h"

namespace binder_host::kernel {

class KernelServingThreads final : public ServingThreads {
  public:
    // `transport` must outlive this.
    explicit KernelServingThreads(KernelTransport& transport) noexcept : transport_(transport) {}
    KernelServingThreads(const KernelServingThreads&) = delete;
    KernelServingThreads& operator=(const KernelServingThreads&) = delete;

    void setStarvedHook(StarvedHook hook, void* cookie) noexcept override {
        transport_.setStarvedHook(hook, cookie);
    }
    void poolStarted(uint32_t count) noexcept override { transport_.poolStarted(count); }
    [[noreturn]] void serve(ServingRole role) noexcept override { transport_.serve(role); }
    bool setupPolling(int* fd) noexcept override { return transport_.setupPolling(fd); }
    bool servePending() noexcept override { return transport_.servePending(); }
    // Runs tasks in order on the task thread, started with the first task
    // and living as long as the process.
    bool post(std::unique_ptr<ServingTask> task) noexcept override;

  private:
    struct Tasks {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::unique_ptr<ServingTask>> queue;
        bool running = false;
    };

    KernelTransport& transport_;
    // Shared with the task thread, which may outlive this object at exit.
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
};

}  // namespace binder_host::kernel
