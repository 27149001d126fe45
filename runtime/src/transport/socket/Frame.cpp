#include "transport/socket/Frame.h"

#include "status/Fatal.h"

namespace binder_host::socket {

ObjectEntry Payload::objectAt(uint32_t index) const {
    if (index >= objectCount) fatal("Payload: object index out of range");
    const uint8_t* p = objects + static_cast<size_t>(index) * kObjectEntrySize;
    ObjectEntry entry;
    entry.offset = getU32(p);
    // The reader has checked both bytes against the enumerations.
    entry.origin = static_cast<ObjectOrigin>(p[4]);
    entry.stability = static_cast<WireStability>(p[5]);
    entry.handle = getU32(p + 8);
    return entry;
}

}  // namespace binder_host::socket
