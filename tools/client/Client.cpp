#include "Client.h"

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>
#include <binder_host.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallFailure.h"
#include "CallWatchdog.h"
#include "JsonWriter.h"
#include "OutputStream.h"
#include "RegistryOption.h"
#include "ServiceName.h"
#include "TextFormat.h"
#include "ToolVersion.h"
#include "TraceCommand.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// The most of a dump the client shows; a service may write without end.
constexpr size_t kMaxDumpBytes = 1 << 20;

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

const InterfaceIdentity kClientInterface{ITarvoAidlInterface::descriptor,
                                         ITarvoAidlInterface::version, ITarvoAidlInterface::hash};

// The interface `binder` serves, or nothing when it is not known. The binder
// NDK has no call that names a remote object's interface: a class is only
// associated with a binder when its descriptor matches the remote one, so
// the one interface that can be recognised is the one this client knows.
std::optional<std::string> interfaceOf(const ndk::SpAIBinder& binder) {
    if (ITarvoAidlInterface::fromBinder(binder)) return ITarvoAidlInterface::descriptor;
    return std::nullopt;
}

// Asks `binder` to dump its state with `args`, into `*text`.
binder_status_t dumpInto(AIBinder* binder, const std::vector<std::string>& args,
                         std::string* text) {
    // A file, not a pipe: the service writes the whole dump before the call
    // returns, which could fill a pipe that nobody reads yet.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) return STATUS_NO_MEMORY;
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    const binder_status_t status = AIBinder_dump(binder, fileno(file.get()), argv.data(),
                                                 static_cast<uint32_t>(argv.size()));
    if (status != STATUS_OK) return status;
    std::rewind(file.get());
    text->assign(kMaxDumpBytes, '\0');
    text->resize(std::fread(text->data(), 1, text->size(), file.get()));
    return STATUS_OK;
}

// An instance of the registry that answers.
struct LiveInstance {
    std::string name;
    ndk::SpAIBinder binder;
};

struct RegistryScan {
    std::string directory;
    std::vector<LiveInstance> live;          // by name
    std::vector<std::string> notResponding;  // registered, but no handshake in time
};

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
        if (!service) *exit = notTheInterface();
        return service;
    }

    ExitCode notTheInterface() {
        return notFound(name_ + " is registered but is not a " + ITarvoAidlInterface::descriptor);
    }

    std::optional<RegistryScan> scanRegistry(ExitCode* exit);

    ExitCode event(ITarvoAidlInterface& service);
    ExitCode getConfig(ITarvoAidlInterface& service);
    ExitCode setConfig(ITarvoAidlInterface& service);
    ExitCode version(ITarvoAidlInterface& service);
    ExitCode hash(ITarvoAidlInterface& service);
    ExitCode dump(ITarvoAidlInterface& service);
    ExitCode dumpAll();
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
        case ClientCommand::kDump:
            if (invocation_.dumpAll) return dumpAll();
            break;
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
    std::string text;
    const binder_status_t status = dumpInto(service.asBinder().get(), invocation_.dumpArgs, &text);
    if (status != STATUS_OK) return fail(failureOf(status));
    result().key("dump").value(text);
    return succeed(text);
}

ExitCode Session::dumpAll() {
    ExitCode exit = ExitCode::kOk;
    const std::optional<RegistryScan> scan = scanRegistry(&exit);
    if (!scan) return exit;
    json_.beginObject().key("command").value(command_).key("registry").value(scan->directory);
    json_.key("dumps").beginArray();
    std::string text;
    for (const LiveInstance& instance : scan->live) {
        std::string dump;
        const binder_status_t status = dumpInto(instance.binder.get(), invocation_.dumpArgs, &dump);
        json_.beginObject().key("instance").value(instance.name);
        if (status != STATUS_OK) {
            // One service that cannot dump does not hide the others; the
            // first failure gives the exit status.
            const CallFailure failure = failureOf(status);
            json_.key("error").beginObject();
            writeFailureMembers(json_, failure);
            json_.endObject().endObject();
            std::fprintf(err_, "orbatune: dump: %s: %s\n", instance.name.c_str(),
                         describeFailure(failure).c_str());
            if (exit == ExitCode::kOk) exit = exitCodeFor(classify(failure));
            continue;
        }
        json_.key("dump").value(dump).endObject();
        if (!dump.empty() && dump.back() != '\n') dump.push_back('\n');
        text += "== " + instance.name + "\n" + dump;
    }
    json_.endArray();
    if (scan->live.empty() && !invocation_.json) {
        std::fprintf(err_, "orbatune: dump: no services are registered in %s\n",
                     scan->directory.c_str());
    }
    const ExitCode printed = succeed(text);
    return exit == ExitCode::kOk ? printed : exit;
}

ExitCode Session::wait() {
    using Clock = std::chrono::steady_clock;
    ExitCode exit = ExitCode::kOk;
    const std::optional<std::string> registry = registryPath(&exit);
    if (!registry) return exit;
    ndk::SpAIBinder binder;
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
        binder.set(found);
        if (status == STATUS_OK) break;
        if (status == STATUS_PERMISSION_DENIED) return lookupFailed(status, *registry, "");
        // A bounded look that found nothing has used up the time: the
        // runtime polled for the service until the deadline.
        if (deadline && (status != STATUS_OK || Clock::now() >= *deadline)) {
            const std::string limit = secondsText(*invocation_.timeout) + " s";
            if (status == STATUS_TIMED_OUT) return lookupFailed(status, *registry, limit);
            return notFound("no service " + name_ + " appeared within " + limit);
        }
    }
    // Waiting longer would not change the interface of what is registered.
    if (!ITarvoAidlInterface::fromBinder(binder)) return notTheInterface();
    result().key("available").value(true);
    return succeed(name_ + " is up\n");
}

std::optional<RegistryScan> Session::scanRegistry(ExitCode* exit) {
    std::optional<std::string> directory = registryPath(exit);
    if (!directory) return std::nullopt;
    std::vector<ListedInstance> listed;
    const binder_status_t status = ABinderHost_forEachRegisteredInstance(&listed, &collectInstance);
    if (status == STATUS_PERMISSION_DENIED) {
        *exit = registryRefused(checkRegistry().text);
        return std::nullopt;
    }
    if (status != STATUS_OK) {
        *exit = failWith(ExitCode::kFailed, "failed",
                         "cannot list " + *directory + ": " + describeFailure(failureOf(status)));
        return std::nullopt;
    }
    RegistryScan scan{std::move(*directory), {}, {}};
    for (const ListedInstance& instance : listed) {
        // A socket left by a service that died is still in the directory;
        // with nobody holding its lock it is not registered.
        if (!instance.live) continue;
        AIBinder* found = nullptr;
        const binder_status_t lookup = ABinderHost_lookUpService(instance.name.c_str(), 0, &found);
        ndk::SpAIBinder binder(found);
        if (lookup == STATUS_OK) {
            scan.live.push_back({instance.name, std::move(binder)});
        } else if (lookup == STATUS_TIMED_OUT) {
            scan.notResponding.push_back(instance.name);
        }
    }
    return scan;
}

ExitCode Session::list() {
    ExitCode exit = ExitCode::kOk;
    const std::optional<RegistryScan> scan = scanRegistry(&exit);
    if (!scan) return exit;
    json_.beginObject().key("command").value(command_).key("registry").value(scan->directory);
    json_.key("instances").beginArray();
    size_t nameWidth = 0;
    for (const LiveInstance& instance : scan->live) {
        json_.value(instance.name);
        nameWidth = std::max(nameWidth, instance.name.size());
    }
    json_.endArray();
    // Beside the names rather than in place of them, so that a script that
    // reads "instances" keeps working.
    json_.key("interfaces").beginObject();
    std::string text;
    for (const LiveInstance& instance : scan->live) {
        const std::optional<std::string> interface = interfaceOf(instance.binder);
        json_.key(instance.name);
        if (interface) {
            json_.value(*interface);
        } else {
            json_.nullValue();
        }
        text += instance.name + std::string(nameWidth - instance.name.size() + 2, ' ') +
                interface.value_or("unknown") + "\n";
    }
    json_.endObject();
    json_.key("notResponding").beginArray();
    for (const std::string& name : scan->notResponding) {
        json_.value(name);
        text += name + " (not responding)\n";
    }
    json_.endArray();
    if (scan->live.empty() && scan->notResponding.empty() && !invocation_.json) {
        std::fprintf(err_, "orbatune: list: no services are registered in %s\n",
                     scan->directory.c_str());
    }
    return succeed(text);
}

// The report of a command that overran --timeout, in the forms of every
// other failure.
void reportTimeout(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    const std::string_view command = commandName(invocation.command);
    const std::string message =
            "no answer within " + formatSeconds(*invocation.timeout) + " s (--timeout)";
    if (invocation.json) {
        JsonWriter json;
        json.beginObject().key("command").value(command).key("instance");
        json.value(fullServiceName(ITarvoAidlInterface::descriptor, invocation.instance));
        json.key("error").beginObject().key("kind").value("timeout");
        json.key("message").value(message).endObject().endObject();
        std::fprintf(out, "%s\n", json.text().c_str());
    }
    std::fprintf(err, "orbatune: %s: %s\n", std::string(command).c_str(), message.c_str());
}

// A FILE that collects what is written to it in memory.
class MemoryOutput {
  public:
    MemoryOutput() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryOutput() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    std::FILE* file() const { return file_; }

    // Writes what was collected to `to`.
    void copyTo(std::FILE* to) {
        std::fflush(file_);
        std::fwrite(data_, 1, size_, to);
    }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// Runs the session under a watchdog. Its output is held back until the
// watchdog is claimed, so a timeout's report and a late result never both
// reach the caller.
ExitCode runWithTimeout(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    MemoryOutput sessionOut;
    MemoryOutput sessionErr;
    if (sessionOut.file() == nullptr || sessionErr.file() == nullptr) {
        std::fprintf(err, "orbatune: cannot set up --timeout: out of memory\n");
        return ExitCode::kFailed;
    }
    CallWatchdog watchdog(*invocation.timeout, [&invocation, out, err] {
        reportTimeout(invocation, out, err);
        const std::string outputFailure = closeOutput(out);
        if (!outputFailure.empty()) {
            std::fprintf(err, "orbatune: cannot write the output: %s\n", outputFailure.c_str());
        }
        std::fflush(err);
        _exit(exitStatus(outputFailure.empty() ? ExitCode::kTimedOut : ExitCode::kOutputFailed));
    });
    const ExitCode exit = Session(invocation, sessionOut.file(), sessionErr.file()).run();
    // When the watchdog has expired, its thread is ending the process, and
    // the watchdog's destructor waits for that.
    if (!watchdog.claim()) return ExitCode::kTimedOut;
    sessionOut.copyTo(out);
    sessionErr.copyTo(err);
    return exit;
}

}  // namespace

ExitCode runClient(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    if (invocation.toolVersion) {
        const std::string text = invocation.json ? versionJson("orbatune", kClientInterface)
                                                 : versionText("orbatune", kClientInterface);
        std::fputs(text.c_str(), out);
        return ExitCode::kOk;
    }
    // Reads a file; no service is involved.
    if (invocation.command == ClientCommand::kTrace) return runTraceCommand(invocation, out, err);
    if (invocation.registry) useRegistryDirectory(*invocation.registry);
    // wait keeps its own bound, which ends in the not-found status.
    const bool watched = invocation.timeout && invocation.command != ClientCommand::kWait &&
                         invocation.command != ClientCommand::kHelp;
    if (watched) return runWithTimeout(invocation, out, err);
    return Session(invocation, out, err).run();
}

ExitCode reportUsageError(const ClientCommandLine& line, std::FILE* out, std::FILE* err) {
    if (line.invocation.json) {
        JsonWriter json;
        json.beginObject().key("command");
        if (line.commandKnown) {
            json.value(commandName(line.invocation.command));
        } else {
            json.nullValue();
        }
        json.key("instance")
                .value(fullServiceName(ITarvoAidlInterface::descriptor, line.invocation.instance));
        json.key("error").beginObject().key("kind").value("usage");
        json.key("message").value(line.error).endObject().endObject();
        std::fprintf(out, "%s\n", json.text().c_str());
    }
    std::fprintf(err, "orbatune: %s\nRun 'orbatune --help' for help.\n", line.error.c_str());
    return ExitCode::kUsage;
}

}  // namespace orbatune::tools
