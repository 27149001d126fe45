// What the process layer needs from a transport besides calls on a
// connection (Transport.h): serving threads, publishing a local binder
// under an instance name, connecting to an instance for its root binder,
// the registry's listing and check for tools, and loopback proxies.
//
// One ProcessTransport per process, made by makeProcessTransport()
// (transport/choice/TransportChoice.h) when the process state is made. The
// process layer keeps the name-level logic itself (what this process
// published, one binder per looked-up service, lazy services, declared
// instances); the transport knows how names reach peers.
//
// Lazy services learn whether peers hold their binders from the count a
// transport keeps on each local binder it exports: it calls
// LocalBinder::peerHoldAdded() when a peer connection first holds one and
// peerHoldDropped() when it lets go of the last (also when the connection
// breaks), and runs ServingTask work for the process layer.
//
// Names are kept per registry scope: the registry a lookup or a publication
// goes to now (the socket transport's is its registry directory, which the
// environment may change between calls). A scope is an opaque string the
// transport hands out and gets back.
#pragma once

#include <android/binder_status.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "object/Sp.h"
#include "transport/ServingThreads.h"

namespace binder_host {

// How a connection to an instance ended.
enum class ConnectOutcome {
    kFound,
    kAbsent,         // nothing registered under the name (or only a stale entry)
    kNotResponding,  // registered, but it did not hand over its root in time
    kRefused,        // the registry or the peer is not to be trusted
};

struct Connected {
    Sp<AIBinder> root;  // set for kFound only
    ConnectOutcome outcome = ConnectOutcome::kAbsent;
    std::string whyRefused;  // for kRefused: a sentence for a person
};

enum class PublishOutcome {
    kPublished,
    kBadName,       // the name cannot be published by any process
    kNotPublished,  // the registry refused or failed (logged)
};

// A published instance; while it lives, peers that connect to the name get
// the binder as their root.
class Publication {
  public:
    virtual ~Publication() = default;
    // Stops taking peers, from any thread: a connection from now on finds
    // nothing, and the name may be published again at once. Peers connected
    // before keep their connections.
    virtual void withdraw() noexcept = 0;
};

struct RegisteredInstance {
    std::string instance;
    bool live = false;  // a process serves it now (not a stale entry)
};

// Puts `instances` in the order listInstances() promises: by name.
inline void sortByName(std::vector<RegisteredInstance>* instances) {
    std::sort(instances->begin(), instances->end(),
              [](const RegisteredInstance& a, const RegisteredInstance& b) {
                  return a.instance < b.instance;
              });
}

class ProcessTransport {
  public:
    virtual ~ProcessTransport() = default;

    // Where the process's pool serves.
    virtual ServingThreads& servingThreads() noexcept = 0;

    // The registry scope to use now; empty when memory is exhausted.
    virtual std::string registryScope() noexcept = 0;

    // Publishes `local` (a local binder) as `instance` in `scope`. A live
    // publication of the name, by any process, is never taken over.
    virtual PublishOutcome publish(const std::string& scope, const char* instance,
                                   const Sp<AIBinder>& local,
                                   std::unique_ptr<Publication>* publication) noexcept = 0;

    // Connects to `instance` in `scope` and waits at most `handshake` for
    // its root. Every call makes a new binder: keeping one per service is
    // the caller's. Logs nothing for a refusal: lookups repeat, the caller
    // decides who is told.
    virtual Connected connect(const std::string& scope, const char* instance,
                              std::chrono::milliseconds handshake) noexcept = 0;

    // The registry of the current scope, for tools. STATUS_OK with where it
    // is in `*message`, or STATUS_PERMISSION_DENIED with what is wrong and
    // what to do; STATUS_NO_MEMORY.
    virtual binder_status_t checkRegistry(std::string* message) noexcept = 0;
    // Every instance registered in the current scope, sorted by name; an
    // unusable registry gives STATUS_PERMISSION_DENIED, a missing one none.
    virtual binder_status_t listInstances(std::vector<RegisteredInstance>* instances) noexcept = 0;

    // Loopback proxies: a remote binder for `local` reached through this
    // transport inside the process, served as a remote service's calls would
    // be, on loopbackServingThreads() (which have a pool of their own).
    virtual ServingThreads& loopbackServingThreads() noexcept = 0;
    // Null when the pair cannot be made.
    virtual Sp<AIBinder> newLoopbackProxy(const Sp<AIBinder>& local) noexcept = 0;
};

}  // namespace binder_host
