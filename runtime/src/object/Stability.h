// How far an object's interface may be relied on.
#pragma once

#include <cstdint>

namespace binder_host {

enum class Stability : uint8_t {
    kLocal = 0,  // only within the partition that built it
    kVintf = 1,  // across the vendor interface (AIBinder_markVintfStability)
};

}  // namespace binder_host
