// A test transport: "processes" inside this one, joined by in-memory
// connections, each with serving threads of its own. It implements the
// interfaces a transport gives the runtime (Transport.h, ProcessTransport.h,
// ServingThreads.h) and nothing more, so a case that passes on it and on the
// socket transport shows the seam carries what the core needs.
//
// Each process has an identity of its own (this user, a made-up pid) that
// its peers see as the caller. A two-way call waits on the calling thread;
// a call the serving side makes back to the caller's process while it runs
// goes to that waiting thread (a nested call). One-way calls to one binder
// run one at a time, in the order sent. kill() is the process dying: its
// connections break, waiting calls answer STATUS_DEAD_OBJECT, its peers'
// remote binders die and what it held of theirs is let go.
//
// Processes live until the test program ends, as the runtime's own state
// does: their serving threads never return.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "object/Sp.h"
#include "process/ServiceRegistry.h"
#include "process/ThreadPool.h"
#include "transport/ProcessTransport.h"

namespace binder_host::testing {

class MemoryEnd;
class MemoryServingThreads;

// The names every process of one test world publishes and looks up.
struct MemoryRegistry {
    std::mutex lock;
    std::unordered_map<std::string, std::pair<class MemoryProcess*, Sp<AIBinder>>> instances;
};

class MemoryProcess final : public ProcessTransport {
  public:
    // A new process of `registry`'s world; never destroyed.
    static MemoryProcess& make(std::shared_ptr<MemoryRegistry> registry);

    pid_t pid() const { return pid_; }
    bool dead() const { return dead_.load(); }
    // The process dies; see above. Any thread, also one of its own.
    void kill();

    // The runtime's process layer over this transport.
    process::ThreadPool& pool() { return *pool_; }
    process::ServiceRegistry& registry() { return *registry_; }

    // ProcessTransport.
    ServingThreads& servingThreads() noexcept override;
    std::string registryScope() noexcept override { return "memory"; }
    PublishOutcome publish(const std::string& scope, const char* instance,
                           const Sp<AIBinder>& local,
                           std::unique_ptr<Publication>* publication) noexcept override;
    Connected connect(const std::string& scope, const char* instance,
                      std::chrono::milliseconds handshake) noexcept override;
    binder_status_t checkRegistry(std::string* message) noexcept override;
    binder_status_t listInstances(std::vector<RegisteredInstance>* instances) noexcept override;
    ServingThreads& loopbackServingThreads() noexcept override;
    Sp<AIBinder> newLoopbackProxy(const Sp<AIBinder>& local) noexcept override;

  private:
    friend class MemoryEnd;
    explicit MemoryProcess(std::shared_ptr<MemoryRegistry> registry);

    const std::shared_ptr<MemoryRegistry> world_;
    const pid_t pid_;
    std::atomic<bool> dead_{false};
    std::unique_ptr<MemoryServingThreads> serving_;
    std::unique_ptr<process::ThreadPool> pool_;
    std::unique_ptr<process::ServiceRegistry> registry_;
    std::mutex lock_;
    std::vector<std::shared_ptr<MemoryEnd>> ends_;
};

}  // namespace binder_host::testing
