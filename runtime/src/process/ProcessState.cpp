#include "process/ProcessState.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "process/UnavailableTransport.h"
#include "status/Fatal.h"
#include "transport/choice/TransportChoice.h"

namespace binder_host::process {
namespace {

// The transport the state is made with. When the chosen one cannot start,
// the runtime's calls fail and say why, rather than stopping the process.
std::unique_ptr<ProcessTransport> chosenTransport() noexcept {
    std::string whyNot;
    std::unique_ptr<ProcessTransport> transport = makeProcessTransport(&whyNot);
    if (transport) return transport;
    if (whyNot.empty()) whyNot = "the process's binder transport cannot start";
    transport.reset(new (std::nothrow) UnavailableTransport(std::move(whyNot)));
    // A process that cannot afford a few bytes now cannot run the runtime.
    if (!transport) fatal("binder runtime: the process's transport cannot start");
    return transport;
}

pthread_mutex_t gStateLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<ProcessState*> gState{nullptr};

// Only the forking thread exists in the child, and the parent's state may be
// locked by threads that are gone: the child leaves it behind untouched.
void forgetStateInChild() {
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    gStateLock = fresh;
    gState.store(nullptr, std::memory_order_release);
}

}  // namespace

ProcessState& ProcessState::get() noexcept {
    if (ProcessState* state = gState.load(std::memory_order_acquire)) return *state;
    pthread_mutex_lock(&gStateLock);
    static bool forkHandlerSet = false;
    if (!forkHandlerSet) {
        forkHandlerSet = pthread_atfork(nullptr, nullptr, &forgetStateInChild) == 0;
    }
    ProcessState* state = gState.load(std::memory_order_relaxed);
    if (state == nullptr) {
        // Small and made once; a process that cannot afford it cannot run
        // the runtime at all.
        state = new ProcessState();
        gState.store(state, std::memory_order_release);
    }
    pthread_mutex_unlock(&gStateLock);
    return *state;
}

ProcessState::ProcessState() noexcept
    : transport_(chosenTransport()),
      pool_(transport_->servingThreads()),
      services_(*transport_),
      loopbackPool_(transport_->loopbackServingThreads()),
      lazyServices_(services_, transport_->servingThreads()) {}

Sp<AIBinder> ProcessState::newLoopbackProxy(AIBinder* local) noexcept {
    if (local == nullptr || local->asLocal() == nullptr) return nullptr;
    loopbackPool_.start();
    return transport_->newLoopbackProxy(Sp<AIBinder>(local));
}

}  // namespace binder_host::process
