#include "transport/socket/InstanceName.h"

#include <cstdint>

namespace binder_host::socket {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kHashMark = '~';
constexpr size_t kHashDigits = 32;
constexpr size_t kMaxCutPrefix = kMaxSocketFileName - 1 - kHashDigits;

bool standsAsItIs(char c, size_t position) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c == '_' || c == '-') return true;
    return c == '.' && position > 0;
}

int upperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 128-bit FNV-1a.
unsigned __int128 hashName(std::string_view name) {
    const unsigned __int128 prime =
            (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
    unsigned __int128 hash =
            (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= prime;
    }
    return hash;
}

}  // namespace

std::optional<std::string> socketFileNameFor(std::string_view instance) {
    if (instance.empty()) return std::nullopt;
    std::string fileName;
    fileName.reserve(instance.size());
    // Where the encoding may be cut: the end of the last whole character
    // that still leaves room for the hash.
    size_t cutAt = 0;
    for (size_t i = 0; i < instance.size(); ++i) {
        const char c = instance[i];
        if (c == '\0') return std::nullopt;
        if (standsAsItIs(c, i)) {
            fileName.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            fileName.push_back('%');
            fileName.push_back(kHexDigits[byte >> 4]);
            fileName.push_back(kHexDigits[byte & 0xf]);
        }
        if (fileName.size() <= kMaxCutPrefix) cutAt = fileName.size();
    }
    if (fileName.size() <= kMaxSocketFileName) return fileName;

    fileName.resize(cutAt);
    fileName.push_back(kHashMark);
    unsigned __int128 hash = hashName(instance);
    char digits[kHashDigits];
    for (size_t i = kHashDigits; i > 0; --i) {
        digits[i - 1] = kHexDigits[static_cast<unsigned>(hash & 0xf)];
        hash >>= 4;
    }
    fileName.append(digits, kHashDigits);
    return fileName;
}

std::optional<std::string> instanceForSocketFileName(std::string_view fileName) {
    if (fileName.empty()) return std::nullopt;
    std::string instance;
    for (size_t i = 0; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (c != '%') {
            // Whatever the plain encoding never writes, such as '#' of a
            // lock file or the hash mark of a cut name, is not an instance.
            if (!standsAsItIs(c, instance.size())) return std::nullopt;
            instance.push_back(c);
            continue;
        }
        if (fileName.size() - i < 3) return std::nullopt;
        const int high = upperHexValue(fileName[i + 1]);
        const int low = upperHexValue(fileName[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        // Only the one spelling socketFileNameFor writes counts: an escape of
        // a byte that stands as it is, or of NUL, is not its encoding.
        if (decoded == '\0' || standsAsItIs(decoded, instance.size())) return std::nullopt;
        instance.push_back(decoded);
        i += 2;
    }
    return instance;
}

}  // namespace binder_host::socket
