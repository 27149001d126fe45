/*
 * Finds the instance names published as socket files in a directory. The listing decodes each file
 * name first and asks the file system about the entry only when the name is a valid encoding. The
 * decoder accepts a single spelling per instance, so two different file names cannot yield the
 * same one. The directory is worked out from the environment at each call, so a later change of
 * the variables is seen.
 */
#include "RegistryListing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orbatune::tools {
namespace {

bool standsAsItIs(char c, size_t position) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c == '_' || c == '-') return true;
    // Refusing a leading '.' also keeps the directory's own "." and ".." entries from being taken
    // for instances.
    return c == '.' && position > 0;
}

int upperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower-case digits end here too, so "%2f" is refused while "%2F" is '/'.
    return -1;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string registryDirectory() {
    const char* registry = std::getenv("BINDER_HOST_REGISTRY");
    if (registry != nullptr && registry[0] != '\0') return registry;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] != '\0') {
        return std::string(runtimeDir) + "/binder-host";
    }
    return "/tmp/binder-host-" + std::to_string(getuid());
}

std::optional<std::string> instanceForSocketFileName(std::string_view fileName) {
    if (fileName.empty()) return std::nullopt;
    std::string instance;
    for (size_t i = 0; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (c != '%') {
            // Whatever the plain encoding never writes, such as '#' of a
            // lock file or '~' of a shortened name, is not an instance.
            if (!standsAsItIs(c, instance.size())) return std::nullopt;
            instance.push_back(c);
            continue;
        }
        // An escape takes three characters; checking this first keeps the two reads below inside
        // the name.
        if (fileName.size() - i < 3) return std::nullopt;
        const int high = upperHexValue(fileName[i + 1]);
        const int low = upperHexValue(fileName[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        // Only the one spelling the runtime writes counts: an escape of a
        // byte that stands as it is, or of NUL, is not its encoding.
        if (decoded == '\0' || standsAsItIs(decoded, instance.size())) return std::nullopt;
        instance.push_back(decoded);
        // The loop's own increment steps over the third character.
        i += 2;
    }
    return instance;
}

RegistryListing listRegistryDirectory(const std::string& directory) {
    RegistryListing listing;
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) {
        if (errno != ENOENT) {
            listing.error = "cannot read " + directory + ": " + std::strerror(errno);
        }
        return listing;
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::optional<std::string> instance = instanceForSocketFileName(entry->d_name);
        if (!instance) continue;
        struct stat info {};
        const std::string path = directory + "/" + entry->d_name;
        // lstat does not follow links, so a symbolic link to a socket is not listed. An entry that
        // vanished since readdir is skipped.
        if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        listing.instances.push_back(std::move(*instance));
    }
    // readdir promises no order.
    std::sort(listing.instances.begin(), listing.instances.end());
    return listing;
}

}  // namespace orbatune::tools
