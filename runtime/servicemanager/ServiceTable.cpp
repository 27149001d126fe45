/*
 * Keeps a map from names to strong binder references behind one mutex. Each use asks the binder
 * itself whether it is alive, so an entry whose binder has died is absent for find and names, and
 * free for add, even before dropDead erases it. References taken out are moved to the caller, who
 * can drop them once the lock is released.
 */
#include "servicemanager/ServiceTable.h"

#include <new>
#include <utility>

namespace binder_host::servicemanager {

using kernel::manager::isValidServiceName;
using kernel::manager::kMaxServices;

ManagerResult ServiceTable::add(const std::string& name, const Sp<AIBinder>& binder, uid_t caller,
                                Sp<AIBinder>* replaced) noexcept {
    if (!admits(caller)) return ManagerResult::kNotAllowed;
    if (!isValidServiceName(name.c_str(), name.size())) return ManagerResult::kBadName;
    if (!binder) return ManagerResult::kBadRequest;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = services_.find(name);
    if (found != services_.end()) {
        if (found->second->isAlive()) return ManagerResult::kNameTaken;
        *replaced = std::exchange(found->second, binder);
        return ManagerResult::kOk;
    }
    // Checked only for new names: taking over a dead entry does not grow the map, so it works even
    // when the table is full. Dead entries not yet swept still count.
    if (services_.size() >= kMaxServices) return ManagerResult::kFull;
    try {
        services_.emplace(name, binder);
    } catch (const std::bad_alloc&) {
        return ManagerResult::kNoMemory;
    }
    return ManagerResult::kOk;
}

Sp<AIBinder> ServiceTable::find(const std::string& name) const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = services_.find(name);
    if (found == services_.end() || !found->second->isAlive()) return nullptr;
    return found->second;
}

// A name that stands for another binder gives kNotFound, the same as an unknown name. The caller's
// uid is not checked here; onTransact does that beforehand.
ManagerResult ServiceTable::remove(const std::string& name, const AIBinder* binder,
                                   Sp<AIBinder>* removed) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = services_.find(name);
    if (found == services_.end() || found->second.get() != binder) return ManagerResult::kNotFound;
    *removed = std::move(found->second);
    services_.erase(found);
    return ManagerResult::kOk;
}

void ServiceTable::dropDead(std::vector<Sp<AIBinder>>* dropped) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto entry = services_.begin(); entry != services_.end();) {
        if (entry->second->isAlive()) {
            ++entry;
            continue;
        }
        try {
            dropped->push_back(std::move(entry->second));
        } catch (const std::bad_alloc&) {
            // Let go under the lock after all: a remote binder's release
            // takes no lock of this table.
        }
        entry = services_.erase(entry);
    }
}

std::vector<std::string> ServiceTable::names() const noexcept {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> guard(lock_);
    try {
        for (const auto& [name, binder] : services_) {
            if (binder->isAlive()) names.push_back(name);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory gives an empty list, not a partial one.
        names.clear();
    }
    return names;
}

}  // namespace binder_host::servicemanager
