#include "process/ProcessState.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <new>

#include "base/UniqueFd.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/SocketConnection.h"

namespace binder_host::process {
namespace {

// How long a new connection may take to hand over its root.
constexpr std::chrono::seconds kHandshakeTimeout{5};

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
    : pool_(dispatcher_),
      services_(loop_, dispatcher_),
      loopbackPool_(loopbackDispatcher_),
      lazyServices_(services_, dispatcher_) {}

Sp<AIBinder> ProcessState::newLoopbackProxy(AIBinder* local) noexcept {
    if (local == nullptr || local->asLocal() == nullptr) return nullptr;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    UniqueFd serving(fds[0]);
    UniqueFd calling(fds[1]);
    const socket::PeerCredentials self = socket::ownCredentials();
    loopbackPool_.start();
    if (!socket::SocketConnection::start(std::move(serving), Sp<AIBinder>(local), self,
                                         loopbackDispatcher_, "loopback service")) {
        return nullptr;
    }
    std::shared_ptr<socket::SocketConnection> client = socket::SocketConnection::start(
            std::move(calling), nullptr, self, dispatcher_, "loopback client");
    if (!client) return nullptr;
    return client->takeRoot(kHandshakeTimeout);
}

}  // namespace binder_host::process
