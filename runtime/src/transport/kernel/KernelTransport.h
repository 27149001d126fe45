// The runtime's transport over the kernel binder driver: one per process,
// since the driver's handles name objects for the whole process.
//
// Calls: a thread writes BC_TRANSACTION and reads the driver's returns until
// its answer comes; a transaction the driver hands it meanwhile (a nested
// call from the callee) is served on the spot. Serving threads enter the
// driver's loop (BC_ENTER_LOOPER, or BC_REGISTER_LOOPER for a thread the
// driver asked for with BR_SPAWN_LOOPER) and serve whatever it hands them.
// Parcels travel as KernelWire.h lays them out.
//
// References: each live RemoteBinder of a handle holds one strong and one
// weak driver reference, taken (with a death notification request) before
// the buffer that brought the handle is given back, and released in
// releaseHandle(). Handle 0, the context manager, needs none: calls to it
// reach whichever process is the context manager now, and it is never
// watched for death. Local binders are kept as ExportedObjects.h says.
//
// Every buffer the driver places in the mapping is given back with
// BC_FREE_BUFFER, also when it is refused. A thread that does not go back
// to reading at once (anything but a serving thread) writes its pending
// commands before transact() or servePending() returns, since it may not
// talk to the driver again for long.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "object/Sp.h"
#include "transport/RemoteBinder.h"
#include "transport/ServingThreads.h"
#include "transport/Transport.h"
#include "transport/kernel/BinderDevice.h"
#include "transport/kernel/ExportedObjects.h"
#include "transport/kernel/KernelWire.h"
#include "transport/kernel/ReturnReader.h"

namespace binder_host::kernel {

class KernelTransport final : public Transport,
                              public std::enable_shared_from_this<KernelTransport> {
  public:
    // Opens the device at `path` (BinderDevice::open). Null with `*error`
    // naming the node and saying what is wrong.
    static std::shared_ptr<KernelTransport> open(const char* path, std::string* error) noexcept;

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override;
    // As transact(); for a two-way call `*replier` gets the euid the driver
    // reports for the process that answered (unchanged when none did).
    binder_status_t transactAnswered(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply, binder_flags_t flags,
                                     uid_t* replier) noexcept;
    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override;

    // A binder for handle 0; null when memory is exhausted.
    Sp<AIBinder> contextManager() noexcept;
    // Makes this process the context manager with `root` (a local binder,
    // kept for the process's life) as handle 0. The driver's refusal as
    // BinderDevice::becomeContextManager() gives it.
    [[nodiscard]] binder_status_t becomeContextManager(const Sp<AIBinder>& root) noexcept;

    // Serving (KernelServingThreads.h).
    void setStarvedHook(ServingThreads::StarvedHook hook, void* cookie) noexcept;
    void poolStarted(uint32_t count) noexcept;
    [[noreturn]] void serve(ServingRole role) noexcept;
    bool setupPolling(int* fd) noexcept;
    bool servePending() noexcept;

    const std::string& devicePath() const noexcept { return device_->path(); }

    // Use open(); public for make_shared.
    explicit KernelTransport(std::unique_ptr<BinderDevice> device) noexcept;

  private:
    struct ThreadState;
    enum class Goal {
        kReply,     // a two-way call: until BR_REPLY or an error
        kComplete,  // a one-way call or a reply: until BR_TRANSACTION_COMPLETE or an error
        kServe,     // forever
        kDrain,     // what one read brings
    };
    struct Wait {
        Goal goal;
        AParcel* reply = nullptr;
        bool done = false;
        binder_status_t status = STATUS_OK;
        uid_t replier = static_cast<uid_t>(-1);
    };
    struct ImportedHandle {
        Wp<RemoteBinder> binder;
        uint32_t generations = 0;  // RemoteBinders made that still hold driver references
        binder_uintptr_t deathCookie = 0;
        bool dead = false;
    };

    ThreadState& threadState() noexcept;
    binder_status_t runUntil(ThreadState& state, Wait& wait) noexcept;
    void handleReturn(ThreadState& state, const DriverReturn& entry, Wait& wait) noexcept;
    void onReply(ThreadState& state, const binder_transaction_data& transaction,
                 Wait& wait) noexcept;
    void serveTransaction(ThreadState& state, const binder_transaction_data& transaction) noexcept;
    void sendReply(ThreadState& state, binder_status_t status, const AParcel& reply,
                   uint32_t flags) noexcept;
    // The driver's form of `parcel`'s binders into `*transaction`; each local
    // one counted as a send in `*sent`. Nothing is counted on failure.
    binder_status_t encodeParcel(ThreadState& state, const AParcel& parcel,
                                 std::vector<binder_uintptr_t>* sent,
                                 binder_transaction_data* transaction) noexcept;
    void finishSends(const std::vector<binder_uintptr_t>& sent) noexcept;
    // Fills `parcel` with a checked received parcel, its binders resolved.
    binder_status_t fillParcel(const IncomingWire& wire, AParcel* parcel) noexcept;
    Sp<AIBinder> importHandle(uint32_t handle, Stability stability) noexcept;
    void onDeadBinder(binder_uintptr_t cookie) noexcept;
    void spawnLooper() noexcept;
    // Writes `commands` now, from any thread, without reading.
    void writeNow(CommandWriter& commands) noexcept;

    const std::unique_ptr<BinderDevice> device_;
    const uint64_t serial_;
    ExportedObjects exports_;

    std::mutex importLock_;
    std::unordered_map<uint32_t, ImportedHandle> imports_;
    std::unordered_map<binder_uintptr_t, uint32_t> deathCookies_;
    binder_uintptr_t nextDeathCookie_ = 1;
    Wp<RemoteBinder> contextManager_;

    std::atomic<ServingThreads::StarvedHook> starvedHook_{nullptr};
    std::atomic<void*> starvedCookie_{nullptr};
    // Threads the driver asked for that have not registered yet.
    std::atomic<uint32_t> spawnsAsked_{0};
    std::atomic<bool> spamReported_{false};
};

}  // namespace binder_host::kernel
