// The socket transport's serving threads: the ServingThreads interface over
// one Dispatcher, where every serving thread waits in one epoll set.
#pragma once

#include "transport/ServingThreads.h"
#include "transport/socket/Dispatcher.h"

namespace binder_host::socket {

class DispatcherServingThreads final : public ServingThreads {
  public:
    // `dispatcher` must outlive this.
    explicit DispatcherServingThreads(Dispatcher& dispatcher) noexcept : dispatcher_(dispatcher) {}

    void setStarvedHook(StarvedHook hook, void* cookie) noexcept override {
        dispatcher_.setStarvedHook(hook, cookie);
    }
    // Every thread waits in the same set, whoever started it.
    [[noreturn]] void serve(ServingRole) noexcept override { dispatcher_.serve(); }
    bool setupPolling(int* fd) noexcept override { return dispatcher_.setupPolling(fd); }
    bool servePending() noexcept override { return dispatcher_.servePending(); }
    bool post(std::unique_ptr<ServingTask> task) noexcept override;

  private:
    Dispatcher& dispatcher_;
};

}  // namespace binder_host::socket
