// A unique temporary directory, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace binder_host::testing {

// path() is empty when none could be made; tests assert on that first.
class TempDir {
  public:
    // Named `<prefix>-XXXXXX` in the temporary directory: kept short, since
    // tests put socket paths in it.
    explicit TempDir(const char* prefix = "binder") {
        std::string pattern =
                std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace binder_host::testing
