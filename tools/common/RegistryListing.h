// The instances published in the host runtime's registry directory, for
// `orbatune list`.
//
// The binder NDK has no call that lists services, so this reads the
// directory the host runtime publishes its sockets in and decodes their
// names. It is the one place in the tools that knows the runtime's layout;
// the names found are only candidates, which the client then checks with
// AServiceManager_checkService.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbatune::tools {

// The registry directory the host runtime uses: $BINDER_HOST_REGISTRY when
// set and not empty, else $XDG_RUNTIME_DIR/binder-host, else
// /tmp/binder-host-<uid>.
std::string registryDirectory();

// The instance whose socket file is named `fileName`, or nothing when the
// name is not the runtime's plain encoding of one: letters, digits, '_' and
// '-' stand as they are, '.' too except first, every other byte is "%XX"
// with upper-case hexadecimal digits. Lock files ("...#lock") and shortened
// names of long instances ("...~<hash>") are not instances and give nothing.
std::optional<std::string> instanceForSocketFileName(std::string_view fileName);

struct RegistryListing {
    std::vector<std::string> instances;  // sorted
    std::string error;                   // set when the directory cannot be read
};

// The instances whose sockets are in `directory`. A directory that does not
// exist holds no instances; that is not an error.
RegistryListing listRegistryDirectory(const std::string& directory);

}  // namespace orbatune::tools
