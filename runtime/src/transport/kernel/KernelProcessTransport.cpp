#include "transport/kernel/KernelProcessTransport.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include "base/TransportLog.h"
#include "parcel/Parcel.h"
#include "transport/kernel/ServiceManagerProtocol.h"

namespace binder_host::kernel {
namespace {

using manager::ManagerResult;

// Has to be the first write into a request; the name follows it, then the binder where there is
// one.
binder_status_t writeToken(AParcel* request) {
    return request->writeString(manager::kDescriptor,
                                static_cast<int32_t>(std::strlen(manager::kDescriptor)));
}

binder_status_t writeName(AParcel* request, const char* name) {
    return request->writeString(name, static_cast<int32_t>(std::strlen(name)));
}

bool trustedUid(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// Why a manager's answers are not to be had or not to be trusted.
std::string refusal(const std::string& path, uid_t replier) {
    // The manager's uid is tested first. For a process with uid 1000, a manager running as 1001
    // gives this message, while one running as 0 or 1000 gives the message below, because then it
    // was the manager that turned the caller away.
    if (!trustedUid(replier)) {
        return "the service manager on binder device " + path + " runs as uid " +
               std::to_string(replier) + ", neither this user nor root";
    }
    return "the service manager on binder device " + path + " (uid " + std::to_string(replier) +
           ") serves only its own user and root, not uid " + std::to_string(::geteuid());
}

std::string noManager(const std::string& path) {
    return "no service manager serves binder device " + path +
           ": start binder_host_servicemanager --device " + path;
}

// Takes the published name off the manager's table.
class ManagerPublication final : public Publication {
  public:
    // Holds the transport by reference, so the transport must outlive the publication. The strong
    // reference keeps the binder alive to be named again in withdraw().
    ManagerPublication(KernelProcessTransport& owner, std::string name, Sp<AIBinder> binder)
        : owner_(owner), name_(std::move(name)), binder_(std::move(binder)) {}

    // Best effort, since there is no way to report a failure: a parcel that can't be built or an
    // absent manager ends it quietly, and the call's status is ignored. With flags 0 the call
    // waits for the manager's answer.
    void withdraw() noexcept override {
        AParcel request;
        AParcel reply;
        if (writeToken(&request) != STATUS_OK || writeName(&request, name_.c_str()) != STATUS_OK ||
            request.writeStrongBinder(binder_.get()) != STATUS_OK) {
            return;
        }
        Sp<AIBinder> manager = owner_.transport().contextManager();
        if (!manager) return;
        (void)manager->transact(manager::kRemoveService, request, &reply, 0);
    }

  private:
    KernelProcessTransport& owner_;
    const std::string name_;
    const Sp<AIBinder> binder_;
};

}  // namespace

std::unique_ptr<KernelProcessTransport> KernelProcessTransport::open(
        const char* device, std::unique_ptr<ProcessTransport> loopbackHost,
        std::string* error) noexcept {
    std::shared_ptr<KernelTransport> transport = KernelTransport::open(device, error);
    if (!transport) return nullptr;
    // The nothrow form yields null instead of throwing out of this noexcept function.
    std::unique_ptr<KernelProcessTransport> made(new (std::nothrow) KernelProcessTransport(
            std::move(transport), std::move(loopbackHost)));
    if (!made) *error = std::string("binder device ") + device + ": out of memory";
    return made;
}

KernelProcessTransport::KernelProcessTransport(
        std::shared_ptr<KernelTransport> transport,
        std::unique_ptr<ProcessTransport> loopbackHost) noexcept
    : transport_(std::move(transport)), loopbackHost_(std::move(loopbackHost)) {}

std::string KernelProcessTransport::registryScope() noexcept {
    try {
        return transport_->devicePath();
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

// The uid is preset to -1, which trustedUid() rejects. Callers start theirs at 0, which is root,
// so without the preset a call that nobody answered could pass as root's answer.
binder_status_t KernelProcessTransport::callManager(transaction_code_t code, const AParcel& request,
                                                    AParcel* reply, uid_t* replier) noexcept {
    *replier = static_cast<uid_t>(-1);
    const binder_status_t status =
            transport_->transactAnswered(0, code, request, reply, 0, replier);
    reply->setDataPosition(0);
    return status;
}

PublishOutcome KernelProcessTransport::publish(const std::string& scope, const char* instance,
                                               const Sp<AIBinder>& local,
                                               std::unique_ptr<Publication>* publication) noexcept {
    (void)scope;  // the device's path, the only scope there is
    // Checked locally, so a bad name costs no call to the manager. `instance` must not be null, as
    // strlen() reads it.
    if (!manager::isValidServiceName(instance, std::strlen(instance)))
        return PublishOutcome::kBadName;
    uid_t replier = 0;
    {
        // Who the manager is, before it is handed the binder.
        AParcel probe;
        AParcel answer;
        if (writeToken(&probe) != STATUS_OK || writeName(&probe, instance) != STATUS_OK) {
            return PublishOutcome::kNotPublished;
        }
        // Only the replier's uid matters here; the lookup's result is not read. A probe that fails
        // doesn't stop the publishing, because the add call below meets the same trouble and
        // reports it.
        if (callManager(manager::kCheckService, probe, &answer, &replier) == STATUS_OK &&
            !trustedUid(replier)) {
            logTransport("cannot publish %s: %s", instance,
                         refusal(transport_->devicePath(), replier).c_str());
            return PublishOutcome::kNotPublished;
        }
    }
    AParcel request;
    AParcel reply;
    if (writeToken(&request) != STATUS_OK || writeName(&request, instance) != STATUS_OK ||
        request.writeStrongBinder(local.get()) != STATUS_OK) {
        return PublishOutcome::kNotPublished;
    }
    const binder_status_t status = callManager(manager::kAddService, request, &reply, &replier);
    if (status != STATUS_OK) {
        // A dead object at handle 0 means that no process is the context manager, so the log can
        // say how to start one.
        logTransport("cannot publish %s: %s", instance,
                     status == STATUS_DEAD_OBJECT ? noManager(transport_->devicePath()).c_str()
                                                  : "the service manager failed the call");
        return PublishOutcome::kNotPublished;
    }
    // The call's status says only that the manager answered; its verdict on the name is this first
    // integer of the reply.
    int32_t result = 0;
    if (reply.readInt32(&result) != STATUS_OK) return PublishOutcome::kNotPublished;
    switch (static_cast<ManagerResult>(result)) {
        case ManagerResult::kOk:
            break;
        case ManagerResult::kBadName:
            return PublishOutcome::kBadName;
        case ManagerResult::kNameTaken:
            logTransport("cannot publish %s: a live service holds the name on %s", instance,
                         transport_->devicePath().c_str());
            return PublishOutcome::kNotPublished;
        case ManagerResult::kNotAllowed:
            logTransport("cannot publish %s: %s", instance,
                         refusal(transport_->devicePath(), replier).c_str());
            return PublishOutcome::kNotPublished;
        default:
            logTransport("cannot publish %s: the service manager on %s refused (%d)", instance,
                         transport_->devicePath().c_str(), result);
            return PublishOutcome::kNotPublished;
    }
    try {
        *publication = std::make_unique<ManagerPublication>(*this, instance, local);
    } catch (const std::bad_alloc&) {
        return PublishOutcome::kNotPublished;
    }
    return PublishOutcome::kPublished;
}

Connected KernelProcessTransport::connect(const std::string& scope, const char* instance,
                                          std::chrono::milliseconds handshake) noexcept {
    (void)scope;
    // The manager answers at once or not at all; there is no handshake.
    (void)handshake;
    Connected connected;
    if (!manager::isValidServiceName(instance, std::strlen(instance))) return connected;
    AParcel request;
    AParcel reply;
    if (writeToken(&request) != STATUS_OK || writeName(&request, instance) != STATUS_OK) {
        return connected;
    }
    uid_t replier = 0;
    if (callManager(manager::kCheckService, request, &reply, &replier) != STATUS_OK) {
        return connected;
    }
    int32_t result = 0;
    // A failed read is remembered rather than returned at once, so that an answer from an
    // untrusted uid is reported as refused even when its reply is unreadable.
    const bool read = reply.readInt32(&result) == STATUS_OK;
    if (!trustedUid(replier) ||
        (read && result == static_cast<int32_t>(ManagerResult::kNotAllowed))) {
        // Set before the text is built, so running out of memory loses only the explanation, not
        // the refusal.
        connected.outcome = ConnectOutcome::kRefused;
        try {
            connected.whyRefused = refusal(transport_->devicePath(), replier);
        } catch (const std::bad_alloc&) {
        }
        return connected;
    }
    AIBinder* found = nullptr;
    // A reply of kOk that carries a null binder counts as nothing found, like any other result
    // that isn't a refusal.
    if (!read || result != static_cast<int32_t>(ManagerResult::kOk) ||
        reply.readStrongBinder(&found) != STATUS_OK || found == nullptr) {
        return connected;
    }
    // readStrongBinder() hands over a reference that is now ours; adopt() takes it over without
    // adding another, which would never be dropped.
    connected.root = Sp<AIBinder>::adopt(found);
    connected.outcome = ConnectOutcome::kFound;
    return connected;
}

binder_status_t KernelProcessTransport::checkRegistry(std::string* message) noexcept {
    try {
        // A listing asks what a lookup needs: a manager that answers this
        // user and is to be trusted.
        AParcel request;
        AParcel reply;
        if (writeToken(&request) != STATUS_OK) return STATUS_NO_MEMORY;
        uid_t replier = 0;
        const binder_status_t status =
                callManager(manager::kListServices, request, &reply, &replier);
        if (status == STATUS_OK && trustedUid(replier)) {
            *message = "service manager on binder device " + transport_->devicePath();
            return STATUS_OK;
        }
        // STATUS_OK gets here only when the answer came from an untrusted uid. Failures other than
        // a denied permission are described as a missing manager.
        if (status == STATUS_OK || status == STATUS_PERMISSION_DENIED) {
            *message = refusal(transport_->devicePath(), replier);
        } else {
            *message = noManager(transport_->devicePath());
        }
        return STATUS_PERMISSION_DENIED;
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

binder_status_t KernelProcessTransport::listInstances(
        std::vector<RegisteredInstance>* instances) noexcept {
    AParcel request;
    AParcel reply;
    if (writeToken(&request) != STATUS_OK) return STATUS_NO_MEMORY;
    uid_t replier = 0;
    const binder_status_t status = callManager(manager::kListServices, request, &reply, &replier);
    // No manager: nothing is registered.
    if (status == STATUS_DEAD_OBJECT) return STATUS_OK;
    if (status != STATUS_OK || !trustedUid(replier)) return STATUS_PERMISSION_DENIED;
    int32_t count = 0;
    // A listing's reply starts with the count, not with a result code. Bounding it before the loop
    // keeps a nonsense value such as -1 or two billion from driving the reads below.
    if (reply.readInt32(&count) != STATUS_OK || count < 0 ||
        static_cast<size_t>(count) > manager::kMaxServices) {
        return STATUS_BAD_VALUE;
    }
    try {
        for (int32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            int32_t length = 0;
            if (reply.readStringInPlace(&name, &length) != STATUS_OK || name == nullptr) {
                return STATUS_BAD_VALUE;
            }
            // The name is copied because the pointer leads into `reply`, which ends with this
            // function. Names appended before a later entry fails stay in the caller's vector.
            instances->push_back(
                    RegisteredInstance{std::string(name, static_cast<size_t>(length)), true});
        }
        sortByName(instances);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

// Parks the thread for good without using the processor. pause() returns after each handled
// signal, hence the loop.
void KernelProcessTransport::IdleServingThreads::serve(ServingRole) noexcept {
    for (;;)
        ::pause();
}

ServingThreads& KernelProcessTransport::loopbackServingThreads() noexcept {
    return loopbackHost_ ? loopbackHost_->loopbackServingThreads() : idleLoopback_;
}

// Null when there is no loopback host to make the proxy.
Sp<AIBinder> KernelProcessTransport::newLoopbackProxy(const Sp<AIBinder>& local) noexcept {
    return loopbackHost_ ? loopbackHost_->newLoopbackProxy(local) : nullptr;
}

}  // namespace binder_host::kernel
