/*
 * Lets several made-up processes inside one real process call each other's binders without
 * sockets. connect() joins two MemoryEnds; transact() turns a parcel into a Message and queues it
 * for the peer, where serveCall() rebuilds the parcel, dispatches it and completes the PendingCall
 * that waitFor() sleeps on. Each end counts the references its peer holds to exported binders and
 * keeps weak references to imported ones, both under its own lock. kill() withdraws a process's
 * names and breaks both ends of its connections, which fails the calls still waiting and reports
 * deaths.
 */
#include "MemoryTransport.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <utility>

#include "binder/Dispatch.h"
#include "binder/LocalBinder.h"
#include "parcel/Parcel.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"

namespace binder_host::testing {
namespace {

// Made-up pids, far from this process's, so that a test can tell them.
std::atomic<pid_t> gNextPid{1'000'000};

// A parcel on its way: the bytes and, for each binder in it, whether it
// goes home to the receiver (a handle the receiver exported) or is the
// sender's own (a handle the sender exports).
struct Message {
    // No binder pointer crosses over. The offset says where the receiver attaches its own binder
    // in the bytes, and `home` says whose export table the handle belongs to.
    struct Object {
        uint32_t offset = 0;
        bool home = false;
        uint32_t handle = 0;
        Stability stability = Stability::kLocal;
    };
    std::vector<uint8_t> bytes;
    std::vector<Object> objects;
};

// A two-way call of a thread, waiting for its reply or for calls nested in
// it.
struct PendingCall {
    // Guards the fields below. `changed` is signalled both for a result and for a new nested call,
    // so the waiter checks for both.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    binder_status_t status = STATUS_OK;
    Message reply;
    std::deque<std::function<void()>> nested;

    // The first result wins. When breakEnd() has already answered STATUS_DEAD_OBJECT, a reply that
    // serveCall() produces later is dropped.
    void complete(binder_status_t result, Message message) {
        std::lock_guard<std::mutex> guard(lock);
        if (done) return;
        done = true;
        status = result;
        reply = std::move(message);
        changed.notify_all();
    }
};

// What this thread serves now, innermost last: the end a call came in on,
// and the calling thread that waits for it there.
struct ServingFrame {
    // `caller` is null while a one-way call is served, because nobody waits for it and a call back
    // cannot be handed to a waiting thread.
    const MemoryEnd* end;
    std::shared_ptr<PendingCall> caller;
};
thread_local std::vector<ServingFrame> tServing;

}  // namespace

// A task queue served by the threads that enter serve(). It starts no thread itself, but calls the
// starved hook when more tasks are queued than threads are idle.
class MemoryServingThreads final : public ServingThreads {
  public:
    void setStarvedHook(StarvedHook hook, void* cookie) noexcept override {
        hook_ = hook;
        cookie_ = cookie;
    }

    [[noreturn]] void serve(ServingRole) noexcept override {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            ++idle_;
            // Waits for a runnable task, not just for a queued one: a keyed task stays queued
            // while another with its key runs. The wait gives up the lock, so post() sees this
            // thread counted in idle_.
            changed_.wait(lock, [&] { return runnableLocked() != tasks_.end(); });
            --idle_;
            runOneLocked(lock);
        }
    }

    bool setupPolling(int* fd) noexcept override {
        (void)fd;
        return false;
    }
    bool servePending() noexcept override { return false; }

    bool post(std::unique_ptr<ServingTask> task) noexcept override {
        // std::function needs a callable that can be copied, which a captured unique_ptr would
        // prevent, so the task moves into a shared_ptr.
        std::shared_ptr<ServingTask> shared(std::move(task));
        return post([shared] { shared->run(); }, nullptr);
    }

    // Runs `run` on a serving thread; tasks of one non-null `key` run one at
    // a time, in the order posted.
    bool post(std::function<void()> run, const void* key) {
        bool wanted = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.push_back(Task{std::move(run), key});
            // An idle thread counts as idle until it has woken and taken a
            // task: several posted before any wakes need as many threads.
            wanted = tasks_.size() > idle_;
            changed_.notify_all();
        }
        // The hook runs after the lock is released, so it may call back into this object without a
        // deadlock. With one idle thread and two queued tasks, 2 > 1 calls it.
        if (wanted && hook_ != nullptr) hook_(cookie_);
        return true;
    }

  private:
    struct Task {
        std::function<void()> run;
        const void* key;
    };

    // Finds the oldest task that may run now and passes over those whose key is busy, so one slow
    // binder does not hold up the rest. Needs lock_ held, and gives end() when nothing can run.
    std::deque<Task>::iterator runnableLocked() {
        return std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& task) {
            return task.key == nullptr ||
                   std::find(running_.begin(), running_.end(), task.key) == running_.end();
        });
    }

    // Needs the lock held and a runnable task in the queue, which the wait in serve() ensures. The
    // lock is held again on return.
    void runOneLocked(std::unique_lock<std::mutex>& lock) {
        auto found = runnableLocked();
        Task task = std::move(*found);
        tasks_.erase(found);
        // Marked before the lock is released; otherwise another thread could start the next task
        // with this key and break the order.
        if (task.key != nullptr) running_.push_back(task.key);
        lock.unlock();
        task.run();
        task.run = nullptr;  // what it held goes outside the lock
        lock.lock();
        if (task.key != nullptr)
            running_.erase(std::find(running_.begin(), running_.end(), task.key));
        // A task with the key just freed may have become runnable, so waiting threads have to look
        // again.
        changed_.notify_all();
    }

    StarvedHook hook_ = nullptr;
    void* cookie_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    // Keys of the tasks running now. A key appears at most once, since runnableLocked() passes
    // over one that is listed.
    std::vector<const void*> running_;
    size_t idle_ = 0;
};

// One process's end of a connection to another.
class MemoryEnd final : public Transport, public std::enable_shared_from_this<MemoryEnd> {
  public:
    explicit MemoryEnd(MemoryProcess& process) : process_(process) {}

    // Each end refers to the other weakly, so a pair does not keep itself alive. Needed before any
    // call, because transact() reports a dead object when it has no peer.
    static void join(const std::shared_ptr<MemoryEnd>& a, const std::shared_ptr<MemoryEnd>& b) {
        a->peer_ = b;
        b->peer_ = a;
    }

    // The peer's new root `binder`, which it exports to this end.
    Sp<AIBinder> receiveRoot(const Sp<AIBinder>& binder) {
        std::shared_ptr<MemoryEnd> peer = peer_.lock();
        // exportLocal() takes and releases the peer's lock before this end takes its own. The
        // reference is counted first, so the handle is valid when the remote binder appears.
        const uint32_t handle = peer->exportLocal(binder.get());
        Sp<RemoteBinder> remote;
        {
            std::lock_guard<std::mutex> guard(lock_);
            remote = RemoteBinder::make(shared_from_this(), handle, binder->stability());
            imports_[handle] = Wp<RemoteBinder>(remote.get());
        }
        return remote;
    }

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override {
        std::shared_ptr<MemoryEnd> peer = peer_.lock();
        if (!peer || !peerConnected()) return STATUS_DEAD_OBJECT;
        Message message;
        if (binder_status_t status = marshal(request, &message); status != STATUS_OK) {
            return status;
        }
        // All these processes share the real uid, and the made-up pid tells them apart.
        const CallingIdentity caller{::getuid(), process_.pid()};
        const bool oneWay = (flags & FLAG_ONEWAY) != 0;
        // A null pointer marks a one-way call from here on: serveCall() sends no reply for it.
        std::shared_ptr<PendingCall> pending = oneWay ? nullptr : std::make_shared<PendingCall>();
        // The closure owns the peer and the message, so both last until the call has run, even if
        // the sender is done with its parcel.
        auto run = [peer, handle, code, flags, caller, pending,
                    message = std::move(message)]() mutable {
            peer->serveCall(handle, code, flags, caller, message, pending);
        };
        if (pending) {
            // Answered STATUS_DEAD_OBJECT when the connection breaks first.
            std::lock_guard<std::mutex> guard(lock_);
            // Checked again under the lock that also guards pending_. breakEnd() sets broken_ and
            // takes the list in one step, so a call is either in that list or refused here, and
            // none waits forever.
            if (broken_) return STATUS_DEAD_OBJECT;
            pending_.push_back(pending);
        }
        // A call back to the process whose call this thread serves goes to
        // the thread that waits for it there.
        auto frame = std::find_if(tServing.rbegin(), tServing.rend(),
                                  [this](const ServingFrame& f) { return f.end == this; });
        // The search runs from the innermost frame outwards. If A calls B and B calls back while
        // serving, the call goes to A's thread, which is blocked in waitFor(), so A needs no free
        // serving thread for it.
        if (frame != tServing.rend() && frame->caller) {
            std::lock_guard<std::mutex> guard(frame->caller->lock);
            frame->caller->nested.push_back(std::move(run));
            frame->caller->changed.notify_all();
        } else {
            // Two-way calls get no key and may run side by side, since each caller waits for its
            // own.
            peer->process_.serving_->post(std::move(run),
                                          oneWay ? peer->orderKey(handle) : nullptr);
        }
        // A one-way call succeeds once it is queued, so a failure in serving it does not reach the
        // sender.
        return oneWay ? STATUS_OK : waitFor(pending, reply);
    }

    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override {
        // Declared outside the locked block so that the weak reference goes after the lock is
        // released.
        Wp<RemoteBinder> stale;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = imports_.find(handle);
            // The slot may already hold a newer binder, because unmarshal() replaces one that can
            // no longer be promoted. The address check leaves the newer one in place.
            if (found != imports_.end() && found->second.unsafeGet() == &binder) {
                stale = std::move(found->second);
                imports_.erase(found);
            }
        }
        // Done even when the slot was replaced, because each remote binder holds one reference of
        // its own at the peer.
        if (std::shared_ptr<MemoryEnd> peer = peer_.lock()) peer->release(handle);
    }

    bool peerConnected() const noexcept override {
        std::lock_guard<std::mutex> guard(lock_);
        return !broken_;
    }

    CallingIdentity peerIdentity() const noexcept override {
        std::shared_ptr<MemoryEnd> peer = peer_.lock();
        // A peer that is gone is reported with pid -1.
        return CallingIdentity{::getuid(), peer ? peer->process_.pid() : -1};
    }

    std::shared_ptr<MemoryEnd> peer() const { return peer_.lock(); }

    // The connection breaks. The process of this end is `dying`, or its
    // peer is: then deaths and what the peer held are handed to this
    // process's serving threads, as a live process learns of them.
    void breakEnd(bool dying) {
        std::vector<std::shared_ptr<PendingCall>> pending;
        std::vector<Sp<RemoteBinder>> imported;
        std::vector<Sp<AIBinder>> exported;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A second break does nothing, so a connection may be broken from both sides without
            // deaths being reported twice.
            if (broken_) return;
            broken_ = true;
            pending.swap(pending_);
            for (auto& [handle, weak] : imports_) {
                // A binder that cannot be promoted is already losing its last reference and needs
                // no death notice.
                if (Sp<RemoteBinder> remote = weak.promote()) imported.push_back(std::move(remote));
            }
            imports_.clear();
            for (auto& [handle, entry] : exports_) {
                // Undoes the single peerHoldAdded() from exportLocal(), however many references
                // the peer still had.
                entry.binder->asLocal()->peerHoldDropped();
                exported.push_back(std::move(entry.binder));
            }
            exports_.clear();
            exportHandles_.clear();
        }
        // Wakes the callers in waitFor(). It happens outside lock_, which they take next to remove
        // their entries.
        for (auto& call : pending)
            call->complete(STATUS_DEAD_OBJECT, Message{});
        // The closure owns the strong references, so death notices and last releases happen where
        // it runs and not under lock_.
        auto deaths = [imported = std::move(imported), exported = std::move(exported)]() mutable {
            for (auto& remote : imported)
                remote->onTransportDead();
            imported.clear();
            exported.clear();
        };
        if (dying) {
            deaths();
        } else {
            process_.serving_->post(std::move(deaths), nullptr);
        }
    }

  private:
    // The strong reference keeps the binder alive for as long as the peer holds at least one
    // reference to it.
    struct Export {
        Sp<AIBinder> binder;
        uint64_t count = 0;
    };

    // The handle `local` goes by to the peer, with one more reference the
    // peer holds.
    uint32_t exportLocal(AIBinder* local) {
        std::lock_guard<std::mutex> guard(lock_);
        // emplace() keeps an existing entry, so a binder has one handle. Its first sending gives
        // handle 1 with count 1, a second one gives handle 1 again with count 2.
        auto [found, added] = exportHandles_.emplace(local, nextHandle_);
        if (added) {
            exports_[nextHandle_] = Export{Sp<AIBinder>(local), 0};
            ++nextHandle_;
        }
        Export& entry = exports_[found->second];
        // The binder is told of the first reference only; later ones just raise the count.
        if (entry.count++ == 0) local->asLocal()->peerHoldAdded();
        return found->second;
    }

    // The peer lets go of one reference to `handle`.
    void release(uint32_t handle) {
        // Outlives the locked block, so if this was the last reference, the binder is destroyed
        // without lock_ held.
        Sp<AIBinder> dropped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = exports_.find(handle);
            // With a count of 2 the first release leaves 1 and returns, and the second reaches 0
            // and removes the export. A handle no longer known, as after a break, is ignored.
            if (found == exports_.end() || --found->second.count > 0) return;
            dropped = std::move(found->second.binder);
            dropped->asLocal()->peerHoldDropped();
            exportHandles_.erase(dropped.get());
            exports_.erase(found);
        }
    }

    Sp<AIBinder> exported(uint32_t handle) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = exports_.find(handle);
        return found == exports_.end() ? nullptr : found->second.binder;
    }

    // One-way calls to one binder keep their order: the binder is the key.
    const void* orderKey(uint32_t handle) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = exports_.find(handle);
        // The address serves just for comparison. An unknown handle gives null and so no ordering,
        // and serveCall() then finds no target for it.
        return found == exports_.end() ? nullptr : found->second.binder.get();
    }

    binder_status_t marshal(const AParcel& parcel, Message* message) {
        const AParcel::Object* objects = parcel.objects();
        // Checks every binder before anything is exported. Were both done in one pass, a refusal
        // at the third binder would leave references counted for two that the peer never receives.
        for (size_t i = 0; i < parcel.objectCount(); ++i) {
            AIBinder* binder = objects[i].binder;
            // A binder can cross if it is local or came in over this same connection. A remote
            // binder of another connection has no handle that this peer knows.
            if (binder->asLocal() == nullptr &&
                (binder->asRemote() == nullptr || &binder->asRemote()->transport() != this)) {
                return STATUS_INVALID_OPERATION;
            }
        }
        message->bytes.assign(parcel.data(), parcel.data() + parcel.dataSize());
        for (size_t i = 0; i < parcel.objectCount(); ++i) {
            AIBinder* binder = objects[i].binder;
            Message::Object object;
            object.offset = objects[i].offset;
            object.stability = binder->stability();
            if (RemoteBinder* remote = binder->asRemote()) {
                // The receiver already owns this one, so its handle goes back to it and no new
                // reference is counted.
                object.home = true;
                object.handle = remote->handle();
            } else {
                object.handle = exportLocal(binder);
            }
            message->objects.push_back(object);
        }
        return STATUS_OK;
    }

    binder_status_t unmarshal(const Message& message, AParcel* parcel) {
        // The bytes go in first, because attachBinder() below places binders at offsets within
        // them.
        if (binder_status_t status = parcel->setData(message.bytes.data(), message.bytes.size());
            status != STATUS_OK) {
            return status;
        }
        std::shared_ptr<MemoryEnd> peer = peer_.lock();
        for (const Message::Object& object : message.objects) {
            Sp<AIBinder> binder;
            if (object.home) {
                // Null when the export has been released meanwhile, which ends in STATUS_BAD_VALUE
                // below.
                binder = exported(object.handle);
            } else {
                bool known = false;
                {
                    // Looking up and replacing happen under one lock, so two threads that receive
                    // the same handle end up with one remote binder.
                    std::lock_guard<std::mutex> guard(lock_);
                    Wp<RemoteBinder>& slot = imports_[object.handle];
                    Sp<RemoteBinder> remote = slot.promote();
                    // The sender counted a reference for this message. A new binder keeps it; a
                    // known one already has its own, so the extra is given back below: the count
                    // goes from 2 to 1, after lock_ is released.
                    known = static_cast<bool>(remote);
                    if (!remote) {
                        remote = RemoteBinder::make(shared_from_this(), object.handle,
                                                    object.stability);
                        slot = Wp<RemoteBinder>(remote.get());
                    }
                    binder = std::move(remote);
                }
                // One live remote binder per handle holds one reference.
                if (known && peer) peer->release(object.handle);
            }
            if (!binder) return STATUS_BAD_VALUE;
            if (binder_status_t status = parcel->attachBinder(object.offset, binder.get());
                status != STATUS_OK) {
                return status;
            }
        }
        return STATUS_OK;
    }

    binder_status_t waitFor(const std::shared_ptr<PendingCall>& pending, AParcel* reply) {
        std::unique_lock<std::mutex> lock(pending->lock);
        for (;;) {
            pending->changed.wait(lock, [&] { return pending->done || !pending->nested.empty(); });
            // Nested calls come before the result, so those already queued are run even when the
            // call is done.
            if (!pending->nested.empty()) {
                std::function<void()> nested = std::move(pending->nested.front());
                pending->nested.pop_front();
                // Unlocked while it runs, because the nested call can itself lead to further calls
                // queued here under the same lock.
                lock.unlock();
                nested();
                nested = nullptr;
                lock.lock();
                continue;
            }
            break;
        }
        const binder_status_t status = pending->status;
        Message message = std::move(pending->reply);
        lock.unlock();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // After a break the list has been taken away already, and this removes nothing.
            pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
        }
        if (status != STATUS_OK) return status;
        return unmarshal(message, reply);
    }

    // On the serving side: the call runs here.
    void serveCall(uint32_t handle, transaction_code_t code, binder_flags_t flags,
                   const CallingIdentity& caller, const Message& message,
                   const std::shared_ptr<PendingCall>& pending) {
        // The pending call is left alone here, because the caller's own end answers it when that
        // end breaks.
        if (!peerConnected()) return;
        AParcel request;
        // Comes before the look-up of the target, so references sent with the request are taken
        // over and later given back even when the target is gone.
        binder_status_t status = unmarshal(message, &request);
        Sp<AIBinder> target = exported(handle);
        if (status == STATUS_OK && !target) status = STATUS_DEAD_OBJECT;
        AParcel replyParcel;
        if (status == STATUS_OK) {
            // Present just during the dispatch, so that a call back made from inside it can find
            // the waiting thread.
            tServing.push_back(ServingFrame{this, pending});
            status = dispatchTransaction(*target->asLocal(), code, request,
                                         pending ? &replyParcel : nullptr, flags, caller);
            tServing.pop_back();
        }
        if (!pending) return;
        Message reply;
        // A reply that cannot be sent turns into the status of the call.
        if (status == STATUS_OK) status = marshal(replyParcel, &reply);
        pending->complete(status, std::move(reply));
    }

    MemoryProcess& process_;
    std::weak_ptr<MemoryEnd> peer_;
    // Guards the fields below. It is released before any call into the peer's end, since two ends
    // each holding their own lock while wanting the other's would wait forever.
    mutable std::mutex lock_;
    bool broken_ = false;
    std::unordered_map<uint32_t, Export> exports_;
    // The raw pointers stay valid because exports_ holds a strong reference to each of these
    // binders; both entries are removed together.
    std::unordered_map<AIBinder*, uint32_t> exportHandles_;
    uint32_t nextHandle_ = 1;
    // Weak, so that the last user of a remote binder can drop it and bring about releaseHandle().
    std::unordered_map<uint32_t, Wp<RemoteBinder>> imports_;
    std::vector<std::shared_ptr<PendingCall>> pending_;
};

namespace {

class MemoryPublication final : public Publication {
  public:
    MemoryPublication(std::shared_ptr<MemoryRegistry> registry, std::string instance,
                      MemoryProcess* owner)
        : registry_(std::move(registry)), instance_(std::move(instance)), owner_(owner) {}

    void withdraw() noexcept override {
        // Declared before the guard, so it is destroyed after the registry lock is released.
        Sp<AIBinder> dropped;
        std::lock_guard<std::mutex> guard(registry_->lock);
        auto found = registry_->instances.find(instance_);
        // publish() may have given the name of a dead process to another one. The owner check
        // keeps a late withdrawal from removing that newer entry.
        if (found != registry_->instances.end() && found->second.first == owner_) {
            dropped = std::move(found->second.second);
            registry_->instances.erase(found);
        }
    }

  private:
    const std::shared_ptr<MemoryRegistry> registry_;
    const std::string instance_;
    MemoryProcess* const owner_;
};

}  // namespace

// Processes are never deleted, so the returned reference stays valid, as do those held by ends and
// by serving threads, which never leave serve().
MemoryProcess& MemoryProcess::make(std::shared_ptr<MemoryRegistry> registry) {
    static auto* all = new std::vector<MemoryProcess*>;
    static std::mutex allLock;
    auto* process = new MemoryProcess(std::move(registry));
    std::lock_guard<std::mutex> guard(allLock);
    all->push_back(process);
    return *process;
}

MemoryProcess::MemoryProcess(std::shared_ptr<MemoryRegistry> registry)
    : world_(std::move(registry)),
      pid_(gNextPid.fetch_add(1)),
      serving_(std::make_unique<MemoryServingThreads>()),
      pool_(std::make_unique<process::ThreadPool>(*serving_)),
      registry_(std::make_unique<process::ServiceRegistry>(*this)) {}

ServingThreads& MemoryProcess::servingThreads() noexcept {
    return *serving_;
}

ServingThreads& MemoryProcess::loopbackServingThreads() noexcept {
    return *serving_;
}

Sp<AIBinder> MemoryProcess::newLoopbackProxy(const Sp<AIBinder>&) noexcept {
    return nullptr;
}

void MemoryProcess::kill() {
    // The first caller does the work and later ones return at once. The flag is set before ends_
    // is taken, which connect() relies on.
    if (dead_.exchange(true)) return;
    // Holds the binders past the registry lock, so that dropping the last reference to one does
    // not happen under it.
    std::vector<Sp<AIBinder>> withdrawn;
    {
        std::lock_guard<std::mutex> guard(world_->lock);
        for (auto entry = world_->instances.begin(); entry != world_->instances.end();) {
            if (entry->second.first != this) {
                ++entry;
                continue;
            }
            withdrawn.push_back(std::move(entry->second.second));
            entry = world_->instances.erase(entry);
        }
    }
    std::vector<std::shared_ptr<MemoryEnd>> ends;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taken out under the lock and broken without it, because breaking an end runs death
        // notices.
        ends.swap(ends_);
    }
    for (auto& end : ends) {
        std::shared_ptr<MemoryEnd> peer = end->peer();
        // The dying side handles its deaths on this thread, since its own serving threads are not
        // to be relied on. The peer lives on and gets them on its serving threads.
        end->breakEnd(/*dying=*/true);
        if (peer) peer->breakEnd(/*dying=*/false);
    }
}

PublishOutcome MemoryProcess::publish(const std::string&, const char* instance,
                                      const Sp<AIBinder>& local,
                                      std::unique_ptr<Publication>* publication) noexcept {
    if (instance[0] == '\0') return PublishOutcome::kBadName;
    std::lock_guard<std::mutex> guard(world_->lock);
    auto found = world_->instances.find(instance);
    // A live owner keeps the name, even against a second publish from the same process, while the
    // entry of a dead one is replaced.
    if (found != world_->instances.end() && !found->second.first->dead()) {
        return PublishOutcome::kNotPublished;
    }
    world_->instances[instance] = {this, local};
    *publication = std::make_unique<MemoryPublication>(world_, instance, this);
    return PublishOutcome::kPublished;
}

Connected MemoryProcess::connect(const std::string&, const char* instance,
                                 std::chrono::milliseconds) noexcept {
    MemoryProcess* target = nullptr;
    Sp<AIBinder> root;
    {
        // Owner and root are copied under the registry lock, and the strong reference keeps the
        // root alive while the connection is built without it. A missing name is answered at once,
        // with no waiting.
        std::lock_guard<std::mutex> guard(world_->lock);
        auto found = world_->instances.find(instance);
        if (found == world_->instances.end()) return Connected{};
        target = found->second.first;
        root = found->second.second;
    }
    auto mine = std::make_shared<MemoryEnd>(*this);
    auto theirs = std::make_shared<MemoryEnd>(*target);
    MemoryEnd::join(mine, theirs);
    for (MemoryProcess* side : {this, target}) {
        std::lock_guard<std::mutex> guard(side->lock_);
        // Read under the lock that kill() takes to collect the ends. Either kill() finds the new
        // end in the list, or this sees the process as dead and gives up.
        if (side->dead()) return Connected{};
        side->ends_.push_back(side == this ? mine : theirs);
    }
    // The root is exported once both ends are listed, so a kill from then on can break the
    // connection.
    return Connected{mine->receiveRoot(root), ConnectOutcome::kFound, std::string()};
}

binder_status_t MemoryProcess::checkRegistry(std::string* message) noexcept {
    *message = "memory";
    return STATUS_OK;
}

binder_status_t MemoryProcess::listInstances(std::vector<RegisteredInstance>* instances) noexcept {
    // An entry whose owner has died is still listed, with false beside its name.
    std::lock_guard<std::mutex> guard(world_->lock);
    for (const auto& [name, entry] : world_->instances)
        instances->push_back(RegisteredInstance{name, !entry.first->dead()});
    sortByName(instances);
    return STATUS_OK;
}

}  // namespace binder_host::testing
