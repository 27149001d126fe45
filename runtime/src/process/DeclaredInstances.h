// The AIDL instances that the VINTF manifest fragments in one directory
// declare (AServiceManager_isDeclared, AServiceManager_forEachDeclaredInstance).
//
// The directory is $BINDER_HOST_VINTF_DIR when that is set and not empty,
// else the manifest directory of this installation (where the project
// installs its services' fragments). Every "*.xml" file in it is read, each
// time the declared instances are asked for, so that fragments installed
// while a process runs count at once.
//
// The files may come from anybody: only regular files, not reached through
// a symbolic link, owned by root or by this user, of at most kMaxFragmentSize
// bytes, and at most kMaxFragments of them (by name order) are read. A file
// that fails one of these or does not parse (VintfFragment.h) is reported
// with its name, one line, and ignored; the others still count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace binder_host::process {

inline constexpr size_t kMaxFragmentSize = 256 * 1024;
inline constexpr size_t kMaxFragments = 256;

class DeclaredInstances {
  public:
    // The directory this process reads now, by the rule above.
    static std::string currentPath();

    // Reads the fragments in `directory` now. A missing directory declares
    // nothing, silently; one that cannot be read is reported.
    static DeclaredInstances read(const std::string& directory) noexcept;

    // `instance` in full form, "package.IName/instance".
    bool isDeclared(std::string_view instance) const noexcept;

    // The instance parts of the declared instances of `interface`
    // ("package.IName"), in the order declared, each once.
    std::vector<std::string> instancesOf(std::string_view interface) const;

  private:
    std::vector<std::string> instances_;  // full form
};

}  // namespace binder_host::process
