// Death recipients: the shared state behind AIBinder_DeathRecipient.
//
// A remote binder keeps, per link, a shared reference to the recipient and
// the cookie; the recipient keeps weak references to the binders it is linked
// to so that deleting it can unlink it everywhere. Lock order: a binder's
// lock before a recipient's, never the other way round.
#pragma once

#include <android/binder_ibinder.h>

#include <memory>
#include <mutex>
#include <vector>

#include "object/Sp.h"

namespace binder_host {

class DeathRecipient {
  public:
    explicit DeathRecipient(AIBinder_DeathRecipient_onBinderDied onBinderDied) noexcept
        : onBinderDied_(onBinderDied) {}

    // Calls the callback with `cookie`, unless the recipient was deleted.
    // A callback already running when the recipient is deleted finishes.
    void notify(void* cookie) const noexcept;

    // Records one link to `binder` (held by the caller).
    binder_status_t addBinder(AIBinder* binder) noexcept;
    // Forgets one link to `binder`.
    void removeBinder(const AIBinder* binder) noexcept;
    // Marks the recipient deleted and hands back the binders it was linked
    // to, so the caller can unlink it outside this lock.
    std::vector<Wp<AIBinder>> close() noexcept;

  private:
    const AIBinder_DeathRecipient_onBinderDied onBinderDied_;
    mutable std::mutex lock_;
    bool closed_ = false;
    std::vector<Wp<AIBinder>> binders_;
};

// One link held by a binder.
struct DeathLink {
    std::shared_ptr<DeathRecipient> recipient;
    void* cookie;
};

}  // namespace binder_host

struct AIBinder_DeathRecipient {
    std::shared_ptr<binder_host::DeathRecipient> state;
};
