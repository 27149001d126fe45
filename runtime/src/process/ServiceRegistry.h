// Publishing and finding services by instance name. The transport publishes
// a local binder and connects to an instance for its root
// (transport/ProcessTransport.h); a lookup of an instance this process
// published itself gets the local binder instead.
//
// One remote object, one binder: a lookup's root is remembered (weakly) by
// registry scope and instance, and a later lookup while it lives gets the
// same binder instead of a connection of its own. (The socket transport's
// root reaches the service over a few connections, opened as threads call
// it at once; the root coming back in a parcel over any of them is the same
// binder.)
#pragma once

#include <android/binder_status.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "object/Sp.h"
#include "transport/ProcessTransport.h"

namespace binder_host::process {

// How a look for a service ended; a refusal is logged once per look.
using LookupOutcome = ConnectOutcome;

struct Lookup {
    Sp<AIBinder> binder;  // set for kFound only
    LookupOutcome outcome = LookupOutcome::kAbsent;
};

class ServiceRegistry {
  public:
    // Names reach peers through `transport`, which must outlive this.
    explicit ServiceRegistry(ProcessTransport& transport) noexcept : transport_(transport) {}
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // AServiceManager_addService: the codes of binder_manager.h. Only local
    // binders can be published.
    binder_exception_t add(AIBinder* binder, const char* instance) noexcept;

    // Takes `instance`, published by add() in the current registry
    // directory, off the registry: lookups from now on, in this process and
    // others, do not find it, and it may be published again. Connections
    // made before keep working. False when this process does not publish it.
    bool remove(const char* instance) noexcept;

    // The service, or null; waits at most `patience` (none: forever) for it
    // to appear.
    Sp<AIBinder> find(const char* instance,
                      std::optional<std::chrono::milliseconds> patience) noexcept;

    // As find, telling why nothing was found. With a patience above zero,
    // the handshake counts against it (a little over it at worst), so that
    // the whole look ends near the deadline; with none or zero, the
    // handshake has the usual bound (kHandshakeTimeout, 5 s).
    Lookup lookUp(const char* instance, std::optional<std::chrono::milliseconds> patience) noexcept;

  private:
    struct Published {
        Sp<AIBinder> binder;
        std::unique_ptr<Publication> publication;
    };

    Lookup lookUpOnce(const char* instance, std::chrono::milliseconds handshake,
                      bool* refusalLogged) noexcept;
    // Moves the lookups whose binders are gone to `*expired`, to be dropped
    // outside the lock. Lookups are few and seldom, so each looks at all.
    void takeExpiredLookupsLocked(std::vector<Wp<AIBinder>>* expired) noexcept;
    // Remembers `root` as the binder of `key`, unless another lookup of the
    // same key got there first: answers the one to use. `*unused` gets the
    // binder not kept, for the caller to drop outside the lock.
    Sp<AIBinder> rememberLookup(const std::string& key, Sp<AIBinder> root, Sp<AIBinder>* unused);

    ProcessTransport& transport_;
    std::mutex lock_;
    // Both by registry scope and instance name.
    std::unordered_map<std::string, Published> published_;
    std::unordered_map<std::string, Wp<AIBinder>> lookups_;
};

}  // namespace binder_host::process
