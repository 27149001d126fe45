// One connection to a peer process over a connected Unix stream socket: the
// socket transport's implementation of the core's Transport.
//
// Both ends speak the same protocol (docs/wire-protocol.md): each first sends
// its handshake, which may offer a root object (a service's binder), then
// frames. Each end keeps two tables: the objects it exported to the peer,
// with the references the peer holds, and the peer's objects it holds, as
// remote binders.
//
// Threads: the event loop's thread does all reading, decodes every frame,
// updates the tables and routes incoming calls; it never runs user code.
// Incoming calls run on the work queue's serving threads, or, for a call
// nested in one of this process's own calls on this connection, on the
// thread waiting for that call's reply. Any thread may send; sends never
// block on the socket: what the socket does not take at once is queued and
// written by the loop.
//
// Limits, per connection (besides the frame limits of WireFormat.h):
// - incoming work not yet started: kQueuedWorkSoftLimit stops reading from
//   the peer (back-pressure through the socket) unless a thread of this
//   process waits for a reply on the connection; kQueuedWorkHardLimit
//   disconnects the peer;
// - unsent bytes: a one-way call waits while more than kOneWaySendLimit are
//   queued; beyond kQueuedSendLimit the peer is taken to be stuck and is
//   disconnected.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binder/CallingIdentity.h"
#include "binder/LocalBinder.h"
#include "binder/Sp.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"
#include "transport/socket/EventLoop.h"
#include "transport/socket/ExportTable.h"
#include "transport/socket/Frame.h"
#include "transport/socket/FrameReader.h"
#include "transport/socket/ImportTable.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/UniqueFd.h"
#include "transport/socket/WorkQueue.h"

namespace binder_host::socket {

inline constexpr size_t kQueuedWorkSoftLimit = 4 * 1024 * 1024;
inline constexpr size_t kQueuedWorkHardLimit = 16 * 1024 * 1024;
// Each queued call is counted as its frame plus this, for what it costs
// beyond its bytes.
inline constexpr size_t kQueuedWorkOverhead = 512;
inline constexpr size_t kOneWaySendLimit = 2 * 1024 * 1024;
inline constexpr size_t kQueuedSendLimit = 32 * 1024 * 1024;

class SocketConnection final : public Transport,
                               public EventSource,
                               public std::enable_shared_from_this<SocketConnection> {
  public:
    // Starts a connection over `fd`, a connected stream socket (made
    // non-blocking here), and hands it to `loop`. `root`, when not null, is
    // a local binder offered to the peer as the connection's root. `peer` is
    // what the kernel says of the other end; `label` names the connection in
    // log lines. Null, with the socket closed, when it cannot start.
    static std::shared_ptr<SocketConnection> start(UniqueFd fd, Sp<AIBinder> root,
                                                   const PeerCredentials& peer, EventLoop& loop,
                                                   WorkQueue& work, std::string label) noexcept;

    ~SocketConnection() override;

    // The peer's root object, once its handshake has arrived: a new strong
    // reference, or null when the peer offers none, refused the connection,
    // or did not answer within `timeout`. The root can be taken once.
    Sp<AIBinder> takeRoot(std::chrono::milliseconds timeout) noexcept;

    bool inheritedByFork() const noexcept;

    // Transport.
    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override;
    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override;

    // EventSource; the loop's thread only.
    int pollFd() const noexcept override { return fd_.get(); }
    short wantedEvents() noexcept override;
    bool service(short events) noexcept override;

    // One incoming call; made on the loop's thread, run by serve().
    struct IncomingCall;

  private:
    // One two-way call of this process waiting for its reply.
    struct PendingCall {
        AParcel* reply = nullptr;
        binder_status_t status = STATUS_OK;
        bool done = false;
        std::condition_variable changed;
        // Calls of the peer made while serving this one, for this thread.
        std::deque<std::unique_ptr<WorkQueue::Work>> nested;
    };

    // Bytes the socket has not taken yet.
    struct SendChunk {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        bool sensitive = false;
    };

    using ReceivedBinders = std::vector<std::pair<uint32_t, Sp<AIBinder>>>;

    SocketConnection(UniqueFd fd, const PeerCredentials& peer, EventLoop& loop, WorkQueue& work,
                     std::string label) noexcept;

    // Sending; the lock is held.
    binder_status_t exportObjectsLocked(const AParcel& parcel, std::vector<ObjectEntry>* entries);
    binder_status_t sendLocked(const iovec* pieces, size_t count, bool sensitive);
    binder_status_t sendBytesLocked(const uint8_t* bytes, size_t size);
    void sendReleaseLocked(uint32_t handle, uint64_t count);
    void flushLocked();
    // Marks the connection broken; the loop tears it down. `why` is logged
    // (null: an ordinary end) and, with `reason`, sent to the peer.
    void breakLocked(ErrorReason reason, const std::string* why);

    // Serving an incoming call, on the thread that runs it.
    void serve(IncomingCall& call) noexcept;
    // The call is gone, run or not.
    void callFinished(const IncomingCall& call) noexcept;
    void sendReply(uint32_t callId, binder_status_t status, const AParcel& reply) noexcept;

    // The loop's thread.
    void readAvailable();
    bool handleHello(const Hello& hello);
    bool handleFrame(const DecodedFrame& frame);
    bool handleTransaction(const DecodedFrame& frame);
    bool handleReply(const DecodedFrame& frame);
    bool handleRelease(const DecodedFrame& frame);
    // Turns a payload's object table into binders; the lock is held.
    bool importObjectsLocked(const Payload& payload, ReceivedBinders* binders,
                             std::vector<Wp<RemoteBinder>>* weakDrops);
    static binder_status_t fillParcel(AParcel* parcel, const Payload& payload,
                                      ReceivedBinders& binders) noexcept;
    bool protocolError(const std::string& why);
    bool readingAllowedLocked() const;
    bool idleLocked() const;
    void tearDown() noexcept;
    // Hands `work` to a serving thread to be dropped there: it may hold the
    // last references to binders, whose release can run user code.
    void dropOnServingThread(std::unique_ptr<WorkQueue::Work> work) noexcept;

    // A child made by fork() shares the socket but none of the threads: the
    // connection is dead to it.
    const pid_t ownerPid_;
    UniqueFd fd_;
    const PeerCredentials peer_;
    const CallingIdentity peerIdentity_;
    EventLoop& loop_;
    WorkQueue& work_;
    const std::string label_;
    FrameReader reader_;  // the loop's thread only

    mutable std::mutex lock_;
    bool helloReceived_ = false;
    bool broken_ = false;      // no more sending; the loop tears down
    bool tornDown_ = false;    // tables emptied, socket closed
    bool peerClosed_ = false;  // end of stream seen
    std::condition_variable rootChanged_;
    Sp<AIBinder> root_;  // the peer's root, until taken
    ExportTable exports_;
    ImportTable imports_;
    std::unordered_map<uint32_t, PendingCall*> calls_;
    uint32_t nextCallId_ = 1;
    size_t awaitingReplies_ = 0;
    size_t queuedWork_ = 0;     // accounted bytes of incoming calls not yet started
    size_t callsInFlight_ = 0;  // incoming calls made and not yet finished
    std::deque<SendChunk> sendQueue_;
    size_t queuedSendBytes_ = 0;
    std::condition_variable sendRoom_;
};

}  // namespace binder_host::socket
