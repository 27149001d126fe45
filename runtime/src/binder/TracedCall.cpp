#include "binder/TracedCall.h"

#include "binder/BinderClass.h"
#include "parcel/Parcel.h"

namespace binder_host {

void traceFinishedCall(const TraceStart& start, const TracedCall& call) noexcept {
    TraceRecord record;
    record.direction = call.direction;
    record.pid = processIdentity().pid;
    record.peerPid = call.peer.pid;
    // (uid_t)-1 is no uid at all; shown as -1 rather than as 4294967295.
    record.peerUid =
            call.peer.uid == static_cast<uid_t>(-1) ? -1 : static_cast<int64_t>(call.peer.uid);
    if (call.clazz != nullptr) record.descriptor = call.clazz->descriptor;
    record.code = call.code;
    record.flags = call.flags;
    record.requestBytes = call.request.dataSize();
    // A failed call's reply holds nothing the caller gets.
    record.replyBytes =
            call.reply != nullptr && call.status == STATUS_OK ? call.reply->dataSize() : 0;
    record.status = call.status;
    writeTrace(start, record);
}

}  // namespace binder_host
