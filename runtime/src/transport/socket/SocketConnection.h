// One connection to a peer process over a connected Unix stream socket: the
// socket transport's implementation of the core's Transport.
//
// Both ends speak the same protocol (docs/wire-protocol.md): each first sends
// its handshake, which may offer a root object (a service's binder), then
// frames. Each end keeps two tables: the objects it exported to the peer,
// with the references the peer holds, and the peer's objects it holds, as
// remote binders.
//
// Threads: no thread owns a connection; one thread at a time reads it.
// - A thread that waits on the connection (for the reply to its two-way
//   call, for the handshake, for room to send) reads the socket itself while
//   no other thread does: it is the connection's reader until what it waits
//   for has come. Every frame that is not for it goes where it belongs:
//   replies and nested calls of the other waiting threads to them, other
//   incoming calls to the serving threads. The other waiting threads sleep
//   until their answer comes or the reading is handed to them.
// - While nobody waits, the connection is armed in the dispatcher, and the
//   serving thread that takes its event reads it. It runs a two-way call it
//   read itself, once it has handed the reading back (to a waiting thread,
//   or to the dispatcher); one-way calls go through the work queue, which
//   keeps them in order per binder.
// Nobody runs code of the program while it is the reader. Sends never block
// on the socket: the sending thread writes its frame with one call, and what
// the socket does not take at once is queued and written by the reader or a
// serving thread when the socket has room.
//
// Limits, per connection (besides the frame limits of WireFormat.h):
// - incoming work not yet started: kQueuedWorkSoftLimit stops reading from
//   the peer (back-pressure through the socket) unless a thread of this
//   process waits for a reply on the connection; kQueuedWorkHardLimit
//   disconnects the peer;
// - unsent bytes: a one-way call waits while more than kOneWaySendLimit are
//   queued; beyond kQueuedSendLimit the peer is taken to be stuck and is
//   disconnected.
// And in time and per process (PeerBounds.h, held by the dispatcher's
// PeerLedger): a peer that has not sent its handshake within the handshake
// bound, or has sent part of a frame and nothing more for the frame-stall
// bound, is disconnected (the dispatcher's watched list looks); the bytes of
// the read buffer and the send queue are charged to the process's budget,
// and a sweep disconnects the largest holders when it is reached.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "binder/CallingIdentity.h"
#include "binder/LocalBinder.h"
#include "object/Sp.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"
#include "transport/socket/Dispatcher.h"
#include "transport/socket/ExportTable.h"
#include "transport/socket/Frame.h"
#include "transport/socket/FrameReader.h"
#include "transport/socket/ImportTable.h"
#include "transport/socket/LingerPolicy.h"
#include "transport/socket/ObjectTranslator.h"
#include "transport/socket/PeerBuffer.h"
#include "transport/socket/PeerCredentials.h"
#include "transport/socket/PeerLedger.h"
#include "transport/socket/ReaderHandOff.h"
#include "transport/socket/ReplySpin.h"
#include "transport/socket/SendQueue.h"
#include "transport/socket/WorkQueue.h"

namespace binder_host::socket {

inline constexpr size_t kQueuedWorkSoftLimit = 4 * 1024 * 1024;
inline constexpr size_t kQueuedWorkHardLimit = 16 * 1024 * 1024;
// Each queued call is counted as its frame plus this, for what it costs
// beyond its bytes.
inline constexpr size_t kQueuedWorkOverhead = 512;

class SocketConnection final : public Transport,
                               public Dispatcher::Source,
                               public PeerLedger::Holder,
                               private ObjectTranslator::Link,
                               public std::enable_shared_from_this<SocketConnection> {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts a connection over `fd`, a connected stream socket (made
    // non-blocking here), watched by `dispatcher`. `root`, when not null, is
    // a local binder offered to the peer as the connection's root. `peer` is
    // what the kernel says of the other end; `label` names the connection in
    // log lines. Null, with the socket closed, when it cannot start.
    static std::shared_ptr<SocketConnection> start(UniqueFd fd, Sp<AIBinder> root,
                                                   const PeerCredentials& peer,
                                                   Dispatcher& dispatcher,
                                                   std::string label) noexcept;

    ~SocketConnection() override;

    // The peer's root object, once its handshake has arrived: a new strong
    // reference, or null when the peer offers none, refused the connection,
    // or did not answer within `timeout`. The root can be taken once.
    Sp<AIBinder> takeRoot(std::chrono::milliseconds timeout) noexcept;

    // Hands the peer's root object over to `shared`, a binder that stands
    // for it on several connections (SharedRoot.h): from now on the root's
    // handle, when it comes back over this connection, gives `shared`, and
    // `shared`'s release gives the references back. `taken` is the root
    // takeRoot() gave; the caller drops it afterwards, which then releases
    // nothing. False when `taken` is not this connection's root. The root's
    // handle goes to `*handle`.
    bool shareRoot(const Sp<AIBinder>& taken, RemoteBinder* shared, uint32_t* handle) noexcept;

    bool inheritedByFork() const noexcept;

    // Transport.
    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override;
    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override;
    // Looks at the socket: false once the peer has closed its end.
    bool peerConnected() const noexcept override;
    CallingIdentity peerIdentity() const noexcept override {
        return CallingIdentity{peer_.uid, peer_.pid};
    }

    // Dispatcher::Source; a serving thread.
    void onEvents(uint32_t events) noexcept override;
    bool onLingerTick(uint64_t tick) noexcept override;
    // The handshake and frame-stall bounds.
    bool onWatch(Clock::time_point now) noexcept override;

    // PeerLedger::Holder; any thread.
    void shed(const std::string& why) noexcept override;

    // One incoming call; made by the reader, run by serve().
    struct IncomingCall;

  private:
    struct ResumeWork;

    using Waiter = ReaderHandOff::Waiter;

    // Gives a served call back to its thread's spares when it goes, which
    // is never under the lock: dropping its target may run the program's
    // code.
    struct CallRecycler {
        void operator()(IncomingCall* call) const noexcept;
    };
    using FinishedCall = std::unique_ptr<IncomingCall, CallRecycler>;

    // Who polls: a waiting thread, or a serving thread parked on the
    // connection, which also polls the dispatcher's recall.
    enum class PollRole { kWaiter, kParked };

    // One two-way call of this process waiting for its reply.
    struct PendingCall : Waiter {
        uint32_t id = 0;
        AParcel* reply = nullptr;
        binder_status_t status = STATUS_OK;
        bool done = false;
        // Calls of the peer made while serving this one, for this thread.
        std::vector<std::unique_ptr<WorkQueue::Work>> nested;
    };

    // Where the frames that a read brings go.
    struct ReadContext {
        // A serving thread reads for the dispatcher and runs queued work
        // right after; any other reader is waiting for something of its own.
        bool servingThread = false;
        // A two-way call a serving thread keeps to run itself; null for
        // other readers.
        std::unique_ptr<IncomingCall>* kept = nullptr;
        // The serving thread queued work that nobody was woken for, and how
        // many items since it last ran the queue.
        bool queuedForSelf = false;
        size_t queuedForSelfCount = 0;
        // The last frame's handler found, under the lock, that reading may
        // go on: the next frame needs no look of its own.
        bool mayGoOn = false;
    };

    using ReceivedBinders = ObjectTranslator::ReceivedBinders;

    SocketConnection(UniqueFd fd, const PeerCredentials& peer, Dispatcher& dispatcher,
                     std::string label) noexcept;

    // ObjectTranslator::Link; the lock is held.
    std::shared_ptr<Transport> importingTransport() noexcept override;
    void releaseStale(uint32_t handle, uint64_t count) noexcept override;

    // Sending; the lock is held.
    // The entries of `parcel`'s binders (ObjectTranslator::exportObjects);
    // breaks the connection when the tables can no longer be trusted.
    [[nodiscard]] binder_status_t exportObjectsLocked(const AParcel& parcel,
                                                      std::vector<ObjectEntry>* entries);
    [[nodiscard]] binder_status_t sendLocked(const iovec* pieces, size_t count,
                                             Sensitivity sensitivity);
    [[nodiscard]] binder_status_t sendBytesLocked(const uint8_t* bytes, size_t size);
    void sendReleaseLocked(uint32_t handle, uint64_t count);
    void flushLocked();
    // Marks the connection broken; its reader, or settleLocked(), tears it
    // down. `why` is logged (null: an ordinary end) and, with `reason`, sent
    // to the peer.
    void breakLocked(ErrorReason reason, const std::string* why);

    // Waiting and reading. Functions that take the held `lock` release it
    // meanwhile and hold it again when they return; those named *Locked are
    // called with the lock held and never release it.
    // What a waiting thread waits for.
    enum class WaitGoal {
        kHandshake,  // the peer's hello, or the end
        kSendRoom,   // the send queue below the one-way limit, or the end
        kReply,      // the reply to `call`
    };
    bool reachedLocked(WaitGoal goal, const PendingCall* call) const;
    // Waits until `goal` is reached, reading the connection whenever nobody
    // else does; serves the nested calls of `call` (may be null) meanwhile.
    // False when `deadline` passed first.
    [[nodiscard]] bool waitFor(std::unique_lock<std::mutex>& lock, Waiter& me, PendingCall* call,
                               WaitGoal goal, std::optional<Clock::time_point> deadline);
    // Reads the connection on this thread until `goal`, nested work for
    // `call`, the connection breaking or `deadline`.
    void leadReading(std::unique_lock<std::mutex>& lock, Waiter& me, PendingCall* call,
                     WaitGoal goal, std::optional<Clock::time_point> deadline);
    // The thread waiting for `call`'s reply, its reader, reads it itself:
    // spins for it a while (ReplySpin.h), then blocks in recv(), woken by
    // the peer's bytes or by ReaderSignal. A reply that comes alone
    // completes `call` under the one lock this takes again; anything else is
    // handed out as any read's. False, having done nothing, when a blocking
    // read does not fit now (something waits to be sent, reading is paused,
    // the signal is not usable): the reader then polls.
    bool readForReply(std::unique_lock<std::mutex>& lock, PendingCall& call, ReadContext& context);
    // The reader waits once in poll() (at most `timeoutMs`, -1 for ever)
    // for the socket, writes what it can and reads what came. A parked
    // serving thread also polls the dispatcher's recall, and `*recalled`
    // tells whether it is called back; the call it last served, when
    // `finished` holds one, goes back to the spares as the lock is let go
    // of for the poll (one unlocked stretch for both).
    void pollOnce(std::unique_lock<std::mutex>& lock, int timeoutMs, ReadContext& context,
                  PollRole role, bool* recalled, FinishedCall* finished = nullptr);
    // This thread stops reading: the connection goes to a sleeping waiter
    // other than `except`, or back to the dispatcher, or is torn down.
    void stopReading(std::unique_lock<std::mutex>& lock, Waiter* except);
    // Nobody reads and `except` will not: the same choice.
    void passReading(std::unique_lock<std::mutex>& lock, Waiter* except);
    void handOffLocked(Waiter* except);
    ReaderState readerStateLocked() const;
    // Nobody reads and the dispatcher is not armed for input: the next
    // reader is expected soon (LingerPolicy.h).
    void lingerLocked();
    bool mayLingerLocked() const;
    // Tears the connection down, on this thread, when it is broken or has
    // nothing left to do and nobody reads it. True once torn down.
    bool settle(std::unique_lock<std::mutex>& lock);
    // Arms the dispatcher for what the connection needs now.
    void updateArmLocked();
    PendingCall* findCallLocked(uint32_t id) const;
    void eraseCallLocked(uint32_t id);

    // Serving an incoming call, on the thread that runs it.
    void serve(IncomingCall& call) noexcept;
    // The same for a two-way call, and returns holding `lock` (not held on
    // entry), so that its reader goes on from the reply under the same lock.
    void serveHolding(IncomingCall& call, std::unique_lock<std::mutex>& lock) noexcept;
    // The call is gone, run or not.
    void callFinished(const IncomingCall& call) noexcept;
    // `sensitivity` is the call's: the reply to a FLAG_CLEAR_BUF call is
    // wiped as the call is.
    // The call is finished under the same lock.
    // `lock`, not held on entry, is held on return.
    void sendReply(IncomingCall& call, binder_status_t status, const AParcel& reply,
                   Sensitivity sensitivity, std::unique_lock<std::mutex>& lock) noexcept;
    // Reading was stopped for queued work and may go on: makes sure someone
    // reads.
    void resumeReadingLocked();
    // A serving thread reads what the connection has, as the dispatcher's
    // reader (after an event, or for frames left buffered), and runs a
    // two-way call it kept.
    enum class ReadCause {
        kEvent,           // the dispatcher's event, `events`
        kBufferedFrames,  // frames left buffered while reading was stopped
    };
    void readAsServingThread(uint32_t events, ReadCause cause) noexcept;
    // The serving thread that has just read, still the reader: runs what it
    // kept and queued, and comes back to read the connection again while it
    // may (parked on it, when `parking` allows), until it is no longer
    // wanted there.
    void serveAsReader(ReadContext& context, Parking parking) noexcept;
    // With BINDER_HOST_SERVICE_SPIN_US, the serving thread that has just
    // sent a reply polls the socket that long for the peer's next call
    // before it lets the connection go. True when it read something and is
    // the reader; false when it did not spin or nothing came (the reading
    // has then been handed on).
    bool spinForNextCall(std::unique_lock<std::mutex>& lock, ReadContext& context);

    // The reader.
    // Reads what has come and hands it out.
    void readAvailable(ReadContext& context);
    void readAvailableFrames(ReadContext& context);
    // Hands out the frames already buffered; false when reading stops here
    // (broken, paused, a call kept to run).
    bool handleBufferedFrames(ReadContext& context);
    // One record next() gave; false when reading stops here.
    bool handleRecord(FrameReader::Result result, const Hello& hello, const DecodedFrame& frame,
                      ReadContext& context);
    // Tells the watched list of a record begun and not complete.
    void publishPartialRecord();
    // Whether the peer is past a time bound at `now`; the lock is held.
    bool pastTimeBoundLocked(Clock::time_point now, std::string* why);
    bool handleHello(const Hello& hello);
    bool handleFrame(const DecodedFrame& frame, ReadContext& context);
    bool handleTransaction(const DecodedFrame& frame, ReadContext& context);
    bool handleReply(const DecodedFrame& frame);
    bool handleRelease(const DecodedFrame& frame, ReadContext& context);
    // Turns a payload's object table into binders, breaking the connection
    // when it cannot; the lock is held.
    [[nodiscard]] bool importObjectsLocked(const Payload& payload, ReceivedBinders* binders,
                                           std::vector<Wp<RemoteBinder>>* weakDrops);
    bool protocolError(const std::string& why);
    bool readingAllowedLocked() const;
    bool idleLocked() const;
    void tearDown() noexcept;
    // Hands `work` to a serving thread to be dropped there: it may hold the
    // last references to binders, whose release can run user code.
    void dropOnServingThread(std::unique_ptr<WorkQueue::Work> work, ReadContext* context) noexcept;

    // A child made by fork() shares the socket but none of the threads: the
    // connection is dead to it.
    const pid_t ownerPid_;
    // Closed only by the reader, in tearDown(): any thread that reads it
    // without the lock is the reader.
    UniqueFd fd_;
    // The socket's file status flags: blocking, for the reply's recv(); every
    // other read and write says MSG_DONTWAIT.
    int fileFlags_ = 0;
    // Set when the connection is made, from the environment (ReplySpin.h).
    ReplySpin replySpin_;
    // False when both ends may only run on one and the same CPU: a reader
    // woken in poll() then runs at once, before the peer goes back to
    // waiting, which saves that CPU a round of sleeping and waking; a
    // reader blocked in recv() is woken as the peer's sending is about to
    // sleep, and waits for it.
    bool replyReadBlocks_ = true;
    std::chrono::microseconds serviceSpin_{0};
    const PeerCredentials peer_;
    const CallingIdentity peerIdentity_;
    Dispatcher& dispatcher_;
    Dispatcher::Registration registration_;  // set before the connection is shared
    const std::string label_;
    // Charged for the reader's buffer and the send queue, which it outlives.
    PeerLedger::Account account_;
    SendQueue sendQueue_;
    FrameReader reader_;  // the reader only
    // What the reader tells the watched list (partialBytes_, partialMark_)
    // and keeps for itself to tell it only what changed.
    uint64_t received_ = 0;        // the reader only: bytes read so far
    size_t publishedPartial_ = 0;  // the reader only
    // Bytes of a record not yet complete, and received_ when they were last
    // published: sequentially consistent with watchListed_, so that either
    // the reader lists the connection or the watch sees the partial record.
    std::atomic<size_t> partialBytes_{0};
    std::atomic<uint64_t> partialMark_{0};
    std::atomic<bool> watchListed_{false};
    const Clock::time_point startedAt_;
    // The watch's own: when it last saw the partial record grow.
    uint64_t stallMark_ = 0;
    std::optional<Clock::time_point> stallSince_;

    mutable std::mutex lock_;
    bool helloReceived_ = false;
    bool broken_ = false;      // no more sending; the reader tears down
    bool tornDown_ = false;    // tables emptied, socket closed
    bool peerClosed_ = false;  // end of stream seen
    ReaderHandOff handOff_;
    uint32_t armed_ = 0;  // what the dispatcher is armed for
    LingerPolicy linger_;
    // Frames were left in the reader's buffer when reading stopped for
    // queued work.
    bool bufferedWhilePaused_ = false;
    Sp<AIBinder> root_;        // the peer's root, until taken
    uint32_t rootHandle_ = 0;  // its handle, kNoHandle when none
    // The handle tables, and binders in and out over them.
    ObjectTranslator objects_;
    std::vector<PendingCall*> calls_;
    uint32_t nextCallId_ = 1;
    size_t awaitingReplies_ = 0;
    size_t queuedWork_ = 0;     // accounted bytes of incoming calls not yet started
    size_t callsInFlight_ = 0;  // incoming calls made and not yet finished
};

}  // namespace binder_host::socket
