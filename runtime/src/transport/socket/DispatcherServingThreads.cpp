#include "transport/socket/DispatcherServingThreads.h"

#include <new>
#include <utility>

namespace binder_host::socket {
namespace {

struct TaskWork final : WorkQueue::Work {
    explicit TaskWork(std::unique_ptr<ServingTask> task) noexcept : task(std::move(task)) {}
    void run() noexcept override { task->run(); }
    std::unique_ptr<ServingTask> task;
};

}  // namespace

bool DispatcherServingThreads::post(std::unique_ptr<ServingTask> task) noexcept {
    if (!task) return false;
    // Tasks take their turn in the queue as one source of their own, with
    // no order among them beyond the queue's.
    const void* const source = this;
    std::unique_ptr<TaskWork> work(new (std::nothrow) TaskWork(std::move(task)));
    if (!work) return false;
    return dispatcher_.post(std::move(work), source, nullptr, false);
}

}  // namespace binder_host::socket
