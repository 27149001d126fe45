#include "Client.h"

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CallFailure.h"
#include "JsonWriter.h"
#include "RegistryListing.h"
#include "ServiceName.h"
#include "TextFormat.h"
#include "TraceCommand.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// The most of a dump the client shows; a service may write without end.
constexpr size_t kMaxDumpBytes = 1 << 20;

constexpr std::chrono::milliseconds kWaitPollInterval{50};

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

    ExitCode notFound(const std::string& message) {
        if (invocation_.json) {
            JsonWriter json;
            json.beginObject().key("command").value(command_).key("instance").value(name_);
            json.key("error").beginObject().key("kind").value("not-found");
            json.key("message").value(message).endObject().endObject();
            std::fprintf(out_, "%s\n", json.text().c_str());
        }
        std::fprintf(err_, "orbatune: %s: %s\n", std::string(command_).c_str(), message.c_str());
        return ExitCode::kNotFound;
    }

    // The service, or null when there is none under the name; the failure
    // is then reported and `*exit` set.
    std::shared_ptr<ITarvoAidlInterface> connect(ExitCode* exit) {
        const ndk::SpAIBinder binder(AServiceManager_checkService(name_.c_str()));
        if (binder.get() == nullptr) {
            *exit = notFound("no service " + name_ + " is registered (registry " +
                             registryDirectory() + ")");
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
    const Clock::time_point start = Clock::now();
    while (true) {
        const ndk::SpAIBinder binder(AServiceManager_checkService(name_.c_str()));
        if (binder.get() != nullptr && ITarvoAidlInterface::fromBinder(binder)) break;
        if (invocation_.timeout && Clock::now() - start >= *invocation_.timeout) {
            const double seconds = static_cast<double>(invocation_.timeout->count()) / 1000.0;
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", seconds);
            return notFound("no service " + name_ + " appeared within " + limit + " s");
        }
        std::this_thread::sleep_for(kWaitPollInterval);
    }
    result().key("available").value(true);
    return succeed(name_ + " is up\n");
}

ExitCode Session::list() {
    const std::string directory = registryDirectory();
    const RegistryListing listing = listRegistryDirectory(directory);
    if (!listing.error.empty()) {
        if (invocation_.json) {
            JsonWriter json;
            json.beginObject().key("command").value(command_).key("error").beginObject();
            json.key("kind").value("failed").key("message").value(listing.error);
            json.endObject().endObject();
            std::fprintf(out_, "%s\n", json.text().c_str());
        }
        std::fprintf(err_, "orbatune: list: %s\n", listing.error.c_str());
        return ExitCode::kFailed;
    }
    std::vector<std::string> live;
    for (const std::string& instance : listing.instances) {
        // A socket left by a service that died is still in the directory.
        const ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
        if (binder.get() != nullptr) live.push_back(instance);
    }
    json_.beginObject().key("command").value(command_).key("registry").value(directory);
    json_.key("instances").beginArray();
    std::string text;
    for (const std::string& instance : live) {
        json_.value(instance);
        text += instance + "\n";
    }
    json_.endArray();
    if (live.empty() && !invocation_.json) {
        std::fprintf(err_, "orbatune: list: no services are registered in %s\n", directory.c_str());
    }
    return succeed(text);
}

}  // namespace

ExitCode runClient(const ClientInvocation& invocation, std::FILE* out, std::FILE* err) {
    // Reads a file; no service is involved.
    if (invocation.command == ClientCommand::kTrace) return runTraceCommand(invocation, out, err);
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
