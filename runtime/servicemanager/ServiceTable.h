// The service manager's names: which binder each name stands for, with the
// registry's rules: only the manager's own user and root may use it, a live
// name is never taken over, a dead binder's name is free again, and a peer
// can make the table hold at most kMaxServices names of at most
// kMaxNameLength bytes.
//
// Thread-safe. No binder reference is dropped under the lock: what goes is
// handed back to the caller.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "object/Sp.h"
#include "transport/kernel/ServiceManagerProtocol.h"

namespace binder_host::servicemanager {

using kernel::manager::ManagerResult;

class ServiceTable {
  public:
    // Names may be published by `owner` (the manager's euid) and root.
    explicit ServiceTable(uid_t owner) noexcept : owner_(owner) {}

    // Whether a caller of uid `caller` may use the table at all (publish,
    // look up, list): the owner and root, as only a user's own processes
    // reach the socket registry.
    bool admits(uid_t caller) const noexcept { return caller == owner_ || caller == 0; }

    // Publishes `binder` (not null) as `name` for a caller of uid `caller`.
    // A dead binder's entry is replaced and handed back in `*replaced`.
    ManagerResult add(const std::string& name, const Sp<AIBinder>& binder, uid_t caller,
                      Sp<AIBinder>* replaced) noexcept;
    // The live binder of `name`, or null.
    Sp<AIBinder> find(const std::string& name) const noexcept;
    // Takes `name` off when `binder` is what it stands for.
    ManagerResult remove(const std::string& name, const AIBinder* binder,
                         Sp<AIBinder>* removed) noexcept;
    // Takes off every name whose binder has died.
    void dropDead(std::vector<Sp<AIBinder>>* dropped) noexcept;
    // The names of live binders, sorted.
    std::vector<std::string> names() const noexcept;

  private:
    const uid_t owner_;
    mutable std::mutex lock_;
    std::map<std::string, Sp<AIBinder>> services_;
};

}  // namespace binder_host::servicemanager
