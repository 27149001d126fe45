// The host-only C entry points that read the registry directory for tools:
// thin thunks into RegistryDirectory and ServiceRegistry.
#include <binder_host.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/ProcessState.h"
#include "process/RegistryDirectory.h"
#include "transport/socket/InstanceName.h"

using binder_host::process::LookupOutcome;
using binder_host::process::MissingDirectory;
using binder_host::process::ProcessState;
using binder_host::process::Registration;
using binder_host::process::RegistryDirectory;

namespace {

void copyMessage(const std::string& text, char* message, size_t size) {
    if (size == 0) return;
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

// Why a missing directory could not be made, or "" when it could.
std::string whyMissingCannotBeMade(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
    return "registry directory " + path + " is missing and so is its parent " + parent +
           " (only the last name is made); set BINDER_HOST_REGISTRY (or XDG_RUNTIME_DIR) to a "
           "directory of this user that only this user can reach (mode 0700)";
}

struct Entry {
    std::string instance;
    bool live;
};

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

binder_status_t ABinderHost_checkRegistry(char* message, size_t size) {
    if (message == nullptr && size != 0) return STATUS_BAD_VALUE;
    try {
        const std::string path = RegistryDirectory::currentPath();
        std::string whyNot;
        if (!RegistryDirectory::open(path, MissingDirectory::kLeave, &whyNot) && whyNot.empty()) {
            whyNot = whyMissingCannotBeMade(path);
        }
        copyMessage(whyNot.empty() ? path : whyNot, message, size);
        return whyNot.empty() ? STATUS_OK : STATUS_PERMISSION_DENIED;
    } catch (const std::bad_alloc&) {
        copyMessage("out of memory", message, size);
        return STATUS_NO_MEMORY;
    }
}

binder_status_t ABinderHost_forEachRegisteredInstance(
        void* context, ABinderHost_RegisteredInstanceCallback callback) {
    if (callback == nullptr) return STATUS_UNEXPECTED_NULL;
    std::vector<Entry> entries;
    try {
        std::string whyNot;
        const std::unique_ptr<RegistryDirectory> directory = RegistryDirectory::open(
                RegistryDirectory::currentPath(), MissingDirectory::kLeave, &whyNot);
        if (!directory) return whyNot.empty() ? STATUS_OK : STATUS_PERMISSION_DENIED;
        // Read through a descriptor of its own: readdir moves the offset,
        // and the directory is the one already checked.
        const int listFd = ::openat(directory->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return STATUS_PERMISSION_DENIED;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
        if (!dir) {
            ::close(listFd);
            return STATUS_NO_MEMORY;
        }
        while (const dirent* found = ::readdir(dir.get())) {
            std::optional<std::string> instance =
                    binder_host::socket::instanceForSocketFileName(found->d_name);
            if (!instance) continue;
            struct stat info {};
            if (::fstatat(directory->fd(), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISSOCK(info.st_mode) || (info.st_uid != ::geteuid() && info.st_uid != 0)) {
                continue;
            }
            const bool live = directory->registrationOf(found->d_name) == Registration::kHeld;
            entries.push_back(Entry{std::move(*instance), live});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.instance < b.instance; });
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    for (const Entry& entry : entries)
        callback(entry.instance.c_str(), entry.live, context);
    return STATUS_OK;
}

binder_status_t ABinderHost_lookUpService(const char* instance, int64_t timeoutMs,
                                          AIBinder** service) {
    if (service == nullptr) return STATUS_UNEXPECTED_NULL;
    *service = nullptr;
    if (instance == nullptr) return STATUS_UNEXPECTED_NULL;
    if (timeoutMs < 0) return STATUS_BAD_VALUE;
    binder_host::process::Lookup found =
            ProcessState::get().services().lookUp(instance, std::chrono::milliseconds(timeoutMs));
    switch (found.outcome) {
        case LookupOutcome::kFound:
            *service = found.binder.release();
            return STATUS_OK;
        case LookupOutcome::kNotResponding:
            return STATUS_TIMED_OUT;
        case LookupOutcome::kRefused:
            return STATUS_PERMISSION_DENIED;
        case LookupOutcome::kAbsent:
            break;
    }
    return STATUS_NAME_NOT_FOUND;
}

}  // extern "C"
#pragma GCC visibility pop
