// Binders as they cross one connection: a parcel's binders become object
// entries on the way out, and a frame's object entries become binders on
// the way in, over the connection's two handle tables (ExportTable for the
// objects of this process the peer holds, ImportTable for the peer's
// objects held here). docs/wire-protocol.md gives the rules.
//
// Not locked: the connection's lock is held across every call, and nothing
// here drops a strong reference or runs code of the program; what must go
// outside the lock is handed back to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "object/Sp.h"
#include "parcel/Parcel.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"
#include "transport/socket/ExportTable.h"
#include "transport/socket/Frame.h"
#include "transport/socket/ImportTable.h"
#include "transport/socket/WireFormat.h"

namespace binder_host::socket {

WireStability toWire(Stability stability) noexcept;
Stability fromWire(WireStability stability) noexcept;

class ObjectTranslator {
  public:
    // What the translator needs of its connection.
    class Link {
      public:
        virtual ~Link() = default;
        // The transport the peer's remote binders are made with: a new
        // reference to the connection.
        virtual std::shared_ptr<Transport> importingTransport() noexcept = 0;
        // References of a remote binder that was replaced go back to the
        // peer at once, before it can see a release for the new one.
        virtual void releaseStale(uint32_t handle, uint64_t count) noexcept = 0;
    };

    // Why the connection must end: a translation went wrong after the
    // tables had changed, or the peer broke the rules.
    struct Fault {
        ErrorReason reason = ErrorReason::kProtocol;
        std::string why;
    };

    // The peer's binders and this process's own, by their data offsets.
    using ReceivedBinders = std::vector<std::pair<uint32_t, Sp<AIBinder>>>;

    // `self` is the connection's transport and `link` the connection; both
    // outlive the translator.
    ObjectTranslator(const Transport& self, Link& link) noexcept : self_(self), link_(link) {}
    ObjectTranslator(const ObjectTranslator&) = delete;
    ObjectTranslator& operator=(const ObjectTranslator&) = delete;

    ExportTable& exports() noexcept { return exports_; }
    const ExportTable& exports() const noexcept { return exports_; }
    ImportTable& imports() noexcept { return imports_; }
    const ImportTable& imports() const noexcept { return imports_; }

    // The handle `remote` travels by over this connection; false when it
    // cannot travel here (it came from a third process).
    [[nodiscard]] bool handleHere(const RemoteBinder& remote, uint32_t* handle) const noexcept;

    // The object entries of `parcel`'s binders, each local one counted as
    // one more reference the peer holds. STATUS_INVALID_OPERATION when one
    // cannot travel here and STATUS_NO_MEMORY when the entries cannot be
    // kept, the tables unchanged; STATUS_NO_MEMORY with `*fault` set when
    // memory ran out after some were counted.
    [[nodiscard]] binder_status_t exportObjects(const AParcel& parcel,
                                                std::vector<ObjectEntry>* entries,
                                                Fault* fault) noexcept;

    // The binders `payload`'s entries name, each of the peer's counted as
    // one more reference received. False with `*fault` set when an entry
    // names a handle the peer does not hold or memory runs out. Weak
    // references of replaced remote binders go to `*weakDrops`; both lists
    // are released by the caller outside its lock.
    [[nodiscard]] bool importObjects(const Payload& payload, ReceivedBinders* binders,
                                     std::vector<Wp<RemoteBinder>>* weakDrops,
                                     Fault* fault) noexcept;

    // Fills `parcel` with `payload`'s data and `binders`; outside the lock,
    // since a failing attach drops references.
    [[nodiscard]] static binder_status_t fillParcel(AParcel* parcel, const Payload& payload,
                                                    ReceivedBinders& binders) noexcept;

  private:
    const Transport& self_;
    Link& link_;
    ExportTable exports_;
    ImportTable imports_;
};

}  // namespace binder_host::socket
