#include "Client.h"

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>
#include <binder_host.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallFailure.h"
#include "JsonWriter.h"
#include "ServiceName.h"
#include "TextFormat.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// The most of a dump the client shows; a service may write without end.
constexpr size_t kMaxDumpBytes = 1 << 20;

constexpr std::chrono::milliseconds kWaitPollInterval{50};
// How long one look of `wait` without a timeout lasts before the next.
// As long as the runtime gives a handshake, so a slow service is not given
// up on early.
constexpr std::chrono::milliseconds kUnboundedWaitRound{5000};
// The runtime's bound on a service's handshake when a lookup has no deadline
// of its own (ABinderHost_lookUpService with 0), for messages.
constexpr char kHandshakeBound[] = "5 s";

std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// The registry directory's path, or why it cannot be used.
struct RegistryCheck {
    bool usable = false;
    std::string text;
};

RegistryCheck checkRegistry() {
    char message[1024];
    const binder_status_t status = ABinderHost_checkRegistry(message, sizeof message);
    return RegistryCheck{status == STATUS_OK, message};
}

struct ListedInstance {
    std::string name;
    bool live;
};

void collectInstance(const char* instance, bool live, void* context) {
    auto* instances = static_cast<std::vector<ListedInstance>*>(context);
    instances->push_back(ListedInstance{instance, live});
}

CallFailure failureOf(const ndk::ScopedAStatus& status) {
    return CallFailure{status.getExceptionCode(), status.getStatus(),
                       status.getServiceSpecificError(), status.getMessage()};
}

CallFailure failureOf(binder_status_t status) {
    return CallFailure{EX_TRANSACTION_FAILED, status, 0, ""};
}

class Session {
  public:
    Session(const ClientInvocation& invocation, std::FILE* out, std::FILE* err)
        : invocation_(invocation),
          out_(out),
          err_(err),
          command_(commandName(invocation.command)),
          name_(fullServiceName(ITarvoAidlInterface::descriptor, invocation.instance)) {}

    ExitCode run();

  private:
    // The JSON result, opened with the members every result has. The
    // command adds its own and then calls succeed().
    JsonWriter& result() {
        json_.beginObject().key("command").value(command_).key("instance").value(name_);
        return json_;
    }

    ExitCode succeed(const std::string& text) {
        if (invocation_.json) {
            json_.endObject();
            std::fprintf(out_, "%s\n", json_.text().c_str());
        } else {
            std::fputs(text.c_str(), out_);
        }
        return ExitCode::kOk;
    }

    ExitCode fail(const CallFailure& failure) {
        if (invocation_.json) {
            JsonWriter json;
            json.beginObject().key("command").value(command_).key("instance").value(name_);
            json.key("error").beginObject();
            writeFailureMembers(json, failure);
            json.endObject().endObject();
            std::fprintf(out_, "%s\n", json.text().c_str());
        }
        std::fprintf(err_, "orbatune: %s: %s\n", std::string(command_).c_str(),
                     describeFailure(failure).c_str());
        return exitCodeFor(classify(failure));
    }

    // A failure that is not a call's: `kind` for JSON, `message` for both.
    ExitCode failWith(ExitCode exit, const char* kind, const std::string& message) {
        if (invocation_.json) {
            JsonWriter json;
            json.beginObject().key("command").value(command_);
            if (invocation_.command != ClientCommand::kList) json.key("instance").value(name_);
            json.key("error").beginObject().key("kind").value(kind);
            json.key("message").value(message).endObject().endObject();
            std::fprintf(out_, "%s\n", json.text().c_str());
        }
        std::fprintf(err_, "orbatune: %s: %s\n", std::string(command_).c_str(), message.c_str());
        return exit;
    }

    ExitCode notFound(const std::string& message) {
        return failWith(ExitCode::kNotFound, "not-found", message);
    }
    ExitCode notResponding(const std::string& message) {
        return failWith(ExitCode::kNotResponding, "not-responding", message);
    }
    ExitCode registryRefused(const std::string& message) {
        return failWith(ExitCode::kRegistryRefused, "registry-refused", message);
    }

    // The registry's path, or null with the refusal reported and `*exit` set.
    std::optional<std::string> registryPath(ExitCode* exit) {
        RegistryCheck registry = checkRegistry();
        if (registry.usable) return std::move(registry.text);
        *exit = registryRefused(registry.text);
        return std::nullopt;
    }

    // Reports a lookup that found nothing, by its cause.
    ExitCode lookupFailed(binder_status_t status, const std::string& registry,
                          const std::string& within) {
        switch (status) {
            case STATUS_TIMED_OUT:
                return notResponding("service " + name_ +
                                     " is registered but did not answer within " + within +
                                     " (stopped or wedged?)");
            case STATUS_PERMISSION_DENIED:
                return registryRefused("refused to use " + name_ + " in " + registry +
                                       ": its socket, or the process serving it, is neither "
                                       "this user's nor root's (see the line above)");
            case STATUS_NAME_NOT_FOUND:
                break;
            default:
                return fail(failureOf(status));
        }
        return notFound("no service " + name_ + " is registered (registry " + registry + ")");
    }

    // The service, or null when there is none that answers under the name;
    // the failure is then reported and `*exit` set.
    std::shared_ptr<ITarvoAidlInterface> connect(ExitCode* exit) {
        const std::optional<std::string> registry = registryPath(exit);
        if (!registry) return nullptr;
        AIBinder* found = nullptr;
        const binder_status_t status = ABinderHost_lookUpService(name_.c_str(), 0, &found);
        const ndk::SpAIBinder binder(found);
        if (status != STATUS_OK) {
            *exit = lookupFailed(status, *registry, kHandshakeBound);
            return nullptr;
        }
        std::shared_ptr<ITarvoAidlInterface> service = ITarvoAidlInterface::fromBinder(binder);
        if (!service) {
            *exit = notFound(name_ + " is registered but is not a " +
                             ITarvoAidlInterface::descriptor);
        }
        return service;
    }

    ExitCode event(ITarvoAidlInterface& service);
    ExitCode getConfig(ITarvoAidlInterface& service);
    ExitCode setConfig(ITarvoAidlInterface& service);
    ExitCode version(ITarvoAidlInterface& service);
    ExitCode hash(ITarvoAidlInterface& service);
    ExitCode dump(ITarvoAidlInterface& service);
    ExitCode wait();
    ExitCode list();

    const ClientInvocation& invocation_;
    std::FILE* const out_;
    std::FILE* const err_;
    const std::string_view command_;
    const std::string name_;
    JsonWriter json_;
};

ExitCode Session::run() {
    switch (invocation_.command) {
        case ClientCommand::kHelp:
            std::fputs(invocation_.helpTopic ? commandHelp(*invocation_.helpTopic).c_str()
                                             : clientHelp().c_str(),
                       out_);
            return ExitCode::kOk;
        case ClientCommand::kWait:
            return wait();
        case ClientCommand::kList:
            return list();
        default:
            break;
    }
    ExitCode exit = ExitCode::kOk;
    const std::shared_ptr<ITarvoAidlInterface> service = connect(&exit);
    if (!service) return exit;
    switch (invocation_.command) {
        case ClientCommand::kEvent:
            return event(*service);
        case ClientCommand::kGetConfig:
            return getConfig(*service);
        case ClientCommand::kSetConfig:
            return setConfig(*service);
        case ClientCommand::kVersion:
            return version(*service);
        case ClientCommand::kHash:
            return hash(*service);
        case ClientCommand::kDump:
            return dump(*service);
        default:
            return ExitCode::kUsage;
    }
}

ExitCode Session::event(ITarvoAidlInterface& service) {
    const ClientInvocation& in = invocation_;
    const ndk::ScopedAStatus status = service.tarvoEvent(in.code, in.text, in.params);
    if (!status.isOk()) return fail(failureOf(status));
    result().key("sent").value("tarvoEvent").key("code").value(in.code);
    json_.key("text").value(in.text).key("params").value(in.params);
    return succeed("sent tarvoEvent: code " + std::to_string(in.code) + ", text " +
                   quoteText(in.text) + ", params " + formatIntList(in.params) + "\n");
}

ExitCode Session::getConfig(ITarvoAidlInterface& service) {
    const ClientInvocation& in = invocation_;
    StatusAidl returnedStatus;
    ConfigsAidl configs;
    const ndk::ScopedAStatus status = service.tarvoGetConfig(in.keys, &returnedStatus, &configs);
    if (!status.isOk()) return fail(failureOf(status));
    result().key("keys").value(in.keys);
    json_.key("status").beginObject().key("code").value(returnedStatus.code).endObject();
    json_.key("configs").beginObject().key("values").value(configs.values).endObject();
    std::string text = "status code " + std::to_string(returnedStatus.code) + "\n";
    if (configs.values.size() == in.keys.size()) {
        for (size_t i = 0; i < in.keys.size(); ++i) {
            text += std::to_string(in.keys[i]) + " = " + std::to_string(configs.values[i]) + "\n";
        }
    } else {
        // Another service may answer a different number of values than
        // keys; then they cannot be paired up.
        text += "values " + formatIntList(configs.values) + "\n";
    }
    return succeed(text);
}

ExitCode Session::setConfig(ITarvoAidlInterface& service) {
    const ClientInvocation& in = invocation_;
    const ndk::ScopedAStatus status = service.tarvoSetConfig(in.code, in.keys, in.values);
    if (!status.isOk()) return fail(failureOf(status));
    result().key("sent").value("tarvoSetConfig").key("code").value(in.code);
    json_.key("keys").value(in.keys).key("values").value(in.values);
    std::string text = "sent tarvoSetConfig: code " + std::to_string(in.code) + ", " +
                       std::to_string(in.keys.size()) + (in.keys.size() == 1 ? " pair" : " pairs");
    for (size_t i = 0; i < in.keys.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + std::to_string(in.keys[i]) + " = " +
                std::to_string(in.values[i]);
    }
    return succeed(text + "\n");
}

ExitCode Session::version(ITarvoAidlInterface& service) {
    int32_t version = 0;
    const ndk::ScopedAStatus status = service.getInterfaceVersion(&version);
    if (!status.isOk()) return fail(failureOf(status));
    result().key("version").value(version).key("clientVersion").value(ITarvoAidlInterface::version);
    return succeed("interface version " + std::to_string(version) + "\n");
}

ExitCode Session::hash(ITarvoAidlInterface& service) {
    std::string hash;
    const ndk::ScopedAStatus status = service.getInterfaceHash(&hash);
    if (!status.isOk()) return fail(failureOf(status));
    const bool same = hash == ITarvoAidlInterface::hash;
    result().key("hash").value(hash).key("matchesClient").value(same);
    std::string text = "interface hash " + showWord(hash) + "\n";
    if (!same) text += "this client was built with " + showWord(ITarvoAidlInterface::hash) + "\n";
    return succeed(text);
}

ExitCode Session::dump(ITarvoAidlInterface& service) {
    // A file, not a pipe: the service writes the whole dump before the call
    // returns, which could fill a pipe that nobody reads yet.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) return fail(failureOf(STATUS_NO_MEMORY));
    const binder_status_t status = service.dump(fileno(file.get()), nullptr, 0);
    if (status != STATUS_OK) return fail(failureOf(status));
    std::rewind(file.get());
    std::string text(kMaxDumpBytes, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    result().key("dump").value(text);
    return succeed(text);
}

ExitCode Session::wait() {
    using Clock = std::chrono::steady_clock;
    ExitCode exit = ExitCode::kOk;
    const std::optional<std::string> registry = registryPath(&exit);
    if (!registry) return exit;
    const std::optional<Clock::time_point> deadline =
            invocation_.timeout ? std::optional(Clock::now() + *invocation_.timeout) : std::nullopt;
    for (;;) {
        // Each look is bounded by what is left, its handshake included, so
        // that a service that holds the name but never answers cannot keep
        // the wait past its timeout.
        std::chrono::milliseconds round = kUnboundedWaitRound;
        if (deadline) {
            round = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            round = std::max(round, std::chrono::milliseconds(1));
        }
        AIBinder* found = nullptr;
        const binder_status_t status =
                ABinderHost_lookUpService(name_.c_str(), round.count(), &found);
        const ndk::SpAIBinder binder(found);
        if (status == STATUS_OK && ITarvoAidlInterface::fromBinder(binder)) break;
        if (status == STATUS_PERMISSION_DENIED) return lookupFailed(status, *registry, "");
        // A bounded look that found nothing has used up the time: the
        // runtime polled for the service until the deadline.
        if (deadline && (status != STATUS_OK || Clock::now() >= *deadline)) {
            const std::string limit = secondsText(*invocation_.timeout) + " s";
            if (status == STATUS_TIMED_OUT) return lookupFailed(status, *registry, limit);
            return notFound("no service " + name_ + " appeared within " + limit);
        }
        // Only a service of another interface comes back this early.
        if (status == STATUS_OK) std::this_thread::sleep_for(kWaitPollInterval);
    }
    result().key("available").value(true);
    return succeed(name_ + " is up\n");
}

ExitCode Session::list() {
    ExitCode exit = ExitCode::kOk;
    const std::optional<std::string> directory = registryPath(&exit);
    if (!directory) return exit;
    std::vector<ListedInstance> listed;
    const binder_status_t status = ABinderHost_forEachRegisteredInstance(&listed, &collectInstance);
    if (status == STATUS_PERMISSION_DENIED) return registryRefused(checkRegistry().text);
    if (status != STATUS_OK) {
        return failWith(ExitCode::kFailed, "failed",
                        "cannot list " + *directory + ": " + describeFailure(failureOf(status)));
    }
    std::vector<std::string> answering;
    std::vector<std::string> notAnswering;
    for (const ListedInstance& instance : listed) {
        // A socket left by a service that died is still in the directory;
        // with nobody holding its lock it is not registered.
        if (!instance.live) continue;
        AIBinder* found = nullptr;
        const binder_status_t lookup = ABinderHost_lookUpService(instance.name.c_str(), 0, &found);
        const ndk::SpAIBinder binder(found);
        if (lookup == STATUS_OK) {
            answering.push_back(instance.name);
        } else if (lookup == STATUS_TIMED_OUT) {
            notAnswering.push_back(instance.name);
        }
    }
    json_.beginObject().key("command").value(command_).key("registry").value(*directory);
    const auto writeNames = [this](const char* key, const std::vector<std::string>& names) {
        json_.key(key).beginArray();
        for (const std::string& name : names)
            json_.value(name);
        json_.endArray();
    };
    writeNames("instances", answering);
    writeNames("notResponding", notAnswering);
    std::string text;
    for (const std::string& instance : answering)
        text += instance + "\n";
    for (const std::string& instance : notAnswering)
        text += instance + " (not responding)\n";
    if (answering.empty() && notAnswering.empty() && !invocation_.json) {
        std::fprintf(err_, "orbatune: list: no services are registered in %s\n",
                     directory->c_str());
    }
    return succeed(text);
}

}  // namespace

ExitCode runClient(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    return Session(invocation, out, err).run();
}

ExitCode reportUsageError(const ClientCommandLine& line, std::FILE* out, std::FILE* err) {
    if (line.invocation.json) {
        JsonWriter json;
        json.beginObject().key("error").beginObject().key("kind").value("usage");
        json.key("message").value(line.error).endObject().endObject();
        std::fprintf(out, "%s\n", json.text().c_str());
    }
    std::fprintf(err, "orbatune: %s\nRun 'orbatune --help' for help.\n", line.error.c_str());
    return ExitCode::kUsage;
}

}  // namespace orbatune::tools
