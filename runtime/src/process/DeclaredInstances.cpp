/*
 * Turns a directory of manifest files into a list of instance names held in memory.
 * DeclaredInstances::read() opens the directory once, gets a sorted and capped list of file names
 * from it, then opens and loads each file relative to that same descriptor and passes the bytes to
 * parseVintfFragment together with instances_. A file that cannot be loaded or parsed costs a log
 * line and the loop goes on. The two lookups search the resulting vector and touch no files, so an
 * object shows the directory as it was when read() ran.
 */
#include "process/DeclaredInstances.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/TransportLog.h"
#include "base/UniqueFd.h"
#include "process/VintfFragment.h"

#ifndef BINDER_HOST_DEFAULT_VINTF_DIR
#error "the build names the installation's manifest directory"
#endif

namespace binder_host::process {
namespace {

constexpr std::string_view kFragmentSuffix = ".xml";

// Applied to the directory as well as to each file in it. The effective uid counts, not the real
// one.
bool trustedOwner(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the fragments in the directory open at `fd`, sorted; at most
// kMaxFragments of them.
std::vector<std::string> fragmentNames(int fd, const std::string& directory) {
    std::vector<std::string> names;
    // closedir() closes the descriptor its DIR was made from, and the caller still needs `fd` for
    // openat(), so the DIR gets a duplicate. Both share one read position: a second listing of the
    // same `fd` would start where this one stopped.
    UniqueFd listing(::dup(fd));
    if (!listing) return names;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.get()));
    if (!dir) return names;
    // The DIR owns the descriptor from here; without the release it would be closed twice. When
    // fdopendir() fails, `listing` still closes it.
    listing.release();
    bool tooMany = false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // The length test comes first so that the subtraction cannot wrap. It also drops a bare
        // ".xml", while "a.xml" (5 > 4) passes.
        if (name.size() <= kFragmentSuffix.size() || name.front() == '.' ||
            name.substr(name.size() - kFragmentSuffix.size()) != kFragmentSuffix) {
            continue;
        }
        // Bounded while listing, so that a huge directory costs no memory:
        // a heap keeps the first names in order, whatever order readdir
        // gives, and drops the greatest.
        names.emplace_back(name);
        std::push_heap(names.begin(), names.end());
        // The vector briefly holds 257 names: pop_heap() moves the greatest to the back, where
        // pop_back() removes it.
        if (names.size() > kMaxFragments) {
            tooMany = true;
            std::pop_heap(names.begin(), names.end());
            names.pop_back();
        }
    }
    // A heap is only partly ordered. The sorted order decides the order in which fragments are
    // parsed.
    std::sort(names.begin(), names.end());
    if (tooMany) {
        logTransport("more than %zu VINTF manifest fragments in %s: only the first %zu are read",
                     kMaxFragments, directory.c_str(), kMaxFragments);
    }
    return names;
}

// The bytes of one fragment, or false with the reason in `*why`.
bool readFragment(int directoryFd, const std::string& name, std::string* bytes, std::string* why) {
    // Non-blocking, so that a FIFO put there cannot stop the open.
    UniqueFd fd(::openat(directoryFd, name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        *why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The checks below look at the opened descriptor, not the name, so they hold for the very file
    // that is read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    if (!trustedOwner(info)) {
        *why = "owned by uid " + std::to_string(info.st_uid) + ", neither root nor this user";
        return false;
    }
    // The sign is tested before the cast, which would turn a negative size into a huge one. A file
    // of exactly 262144 bytes is accepted.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFragmentSize) {
        *why = "larger than " + std::to_string(kMaxFragmentSize) + " bytes";
        return false;
    }
    // One byte more than allowed, to see a file that grew since fstat.
    bytes->resize(kMaxFragmentSize + 1);
    size_t filled = 0;
    // read() may return less than asked, so the loop runs until end of file or a full buffer.
    while (filled < bytes->size()) {
        const ssize_t got = ::read(fd.get(), bytes->data() + filled, bytes->size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled > kMaxFragmentSize) {
        *why = "larger than " + std::to_string(kMaxFragmentSize) + " bytes";
        return false;
    }
    bytes->resize(filled);
    return true;
}

}  // namespace

std::string DeclaredInstances::currentPath() {
    const char* chosen = std::getenv("BINDER_HOST_VINTF_DIR");
    if (chosen != nullptr && chosen[0] != '\0') return chosen;
    return BINDER_HOST_DEFAULT_VINTF_DIR;
}

DeclaredInstances DeclaredInstances::read(const std::string& directory) noexcept {
    // Declared outside the try block, so what was gathered before memory ran out is still
    // returned.
    DeclaredInstances declared;
    try {
        // The directory itself is the one the user or the installation
        // chose, so a link in its path is followed; what is in it is not.
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            if (errno != ENOENT) {
                logTransport("cannot read VINTF manifest fragments in %s: %s", directory.c_str(),
                             std::strerror(errno));
            }
            return declared;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !trustedOwner(info)) {
            logTransport("VINTF manifest directory %s is neither root's nor this user's: ignored",
                         directory.c_str());
            return declared;
        }
        std::string bytes;
        std::string why;
        for (const std::string& name : fragmentNames(fd.get(), directory)) {
            why.clear();
            if (!readFragment(fd.get(), name, &bytes, &why)) {
                logTransport("VINTF manifest fragment %s/%s ignored: %s", directory.c_str(),
                             name.c_str(), why.c_str());
                continue;
            }
            if (!parseVintfFragment(bytes, &declared.instances_, &why)) {
                logTransport("VINTF manifest fragment %s/%s is malformed and ignored: %s",
                             directory.c_str(), name.c_str(), why.c_str());
            }
        }
    } catch (const std::bad_alloc&) {
        logTransport("out of memory reading the VINTF manifest fragments in %s", directory.c_str());
    }
    return declared;
}

bool DeclaredInstances::isDeclared(std::string_view instance) const noexcept {
    return std::find(instances_.begin(), instances_.end(), instance) != instances_.end();
}

std::vector<std::string> DeclaredInstances::instancesOf(std::string_view interface) const {
    std::vector<std::string> found;
    for (const std::string& full : instances_) {
        const std::string_view name(full);
        // For interface "a.IFoo" (6 characters), "a.IFoo/x" yields "x", while "a.IFooBar/x" fails
        // because its character at index 6 is 'B'. The length test keeps that index in range and
        // skips "a.IFoo/", whose instance part is empty.
        if (name.size() <= interface.size() + 1 || name.substr(0, interface.size()) != interface ||
            name[interface.size()] != '/') {
            continue;
        }
        std::string instance(name.substr(interface.size() + 1));
        // Two fragments may declare the same instance; the first occurrence sets its place.
        if (std::find(found.begin(), found.end(), instance) == found.end()) {
            found.push_back(std::move(instance));
        }
    }
    return found;
}

}  // namespace binder_host::process
