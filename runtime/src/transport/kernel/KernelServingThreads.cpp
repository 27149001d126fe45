/*
 * Queues posted tasks and runs them in turn on one detached thread, which the first accepted task
 * starts and which then loops without end.
 */
#include "transport/kernel/KernelServingThreads.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/TransportLog.h"

namespace binder_host::kernel {

bool KernelServingThreads::post(std::unique_ptr<ServingTask> task) noexcept {
    if (!task || !tasks_) return false;
    // The thread captures a copy of this pointer, so the queue and its mutex stay valid after this
    // object is gone.
    std::shared_ptr<Tasks> tasks = tasks_;
    std::unique_lock<std::mutex> guard(tasks->lock);
    try {
        tasks->queue.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Read under the lock, so two first posts cannot both start a thread.
    if (!tasks->running) {
        try {
            std::thread([tasks] {
                std::unique_lock<std::mutex> lock(tasks->lock);
                for (;;) {
                    tasks->ready.wait(lock, [&] { return !tasks->queue.empty(); });
                    std::unique_ptr<ServingTask> next = std::move(tasks->queue.front());
                    tasks->queue.pop_front();
                    // Tasks run with no lock of ours held.
                    lock.unlock();
                    next->run();
                    next.reset();
                    lock.lock();
                }
            }).detach();
            tasks->running = true;
        } catch (const std::system_error& error) {
            // Takes back the task just pushed: false tells the caller that it will not run later.
            tasks->queue.pop_back();
            logTransport("cannot start the binder task thread: %s", error.what());
            return false;
        }
    }
    tasks->ready.notify_one();
    return true;
}

}  // namespace binder_host::kernel
