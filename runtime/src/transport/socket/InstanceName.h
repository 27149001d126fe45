// Maps service instance names to socket file names inside the registry
// directory.
//
// Instance names are chosen by services and clients, so they are encoded,
// never trusted: letters, digits, '_', '-' and '.' stand as they are, except
// a leading '.', which like every other byte becomes "%XX" (upper-case hex).
// No encoded name can therefore be empty, ".", "..", or contain '/', so every
// name stays a plain entry of the one directory, and distinct names give
// distinct files.
//
// An encoding longer than kMaxSocketFileName is cut, on a whole escape, and
// followed by '~' and 32 hex digits of a 128-bit hash of the whole name. '~'
// never occurs in a plain encoding, so a cut name cannot meet a plain one.
// The hash is not meant to stand against an adversary: only the user's own
// processes can reach the directory at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace binder_host::socket {

// The longest socket file name. A socket may be reached through a path of
// the form "/proc/self/fd/<dir fd>/<name>", which must fit sun_path's 108
// bytes however long the directory's own path is.
inline constexpr size_t kMaxSocketFileName = 80;

// The file name for `instance`, or nothing when the name is empty or holds a
// NUL byte.
std::optional<std::string> socketFileNameFor(std::string_view instance);

// The instance whose socket file is `fileName`: the inverse of
// socketFileNameFor for every name it writes without cutting. Nothing for a
// name it never writes (another spelling of an escape, a lock file) and for
// cut names, whose hash cannot be undone.
std::optional<std::string> instanceForSocketFileName(std::string_view fileName);

}  // namespace binder_host::socket
