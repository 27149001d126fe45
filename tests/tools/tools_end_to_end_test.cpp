// orbatune-service and orbatune as a person uses them: real processes on a
// private registry directory, every wait bounded.

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using testing::ChildProcess;
using testing::Finished;
using testing::runToEnd;
using namespace std::chrono_literals;

// The build supplies these paths as macros, so the tests run the binaries at those paths and not
// whatever PATH would find.
const std::string kService = ORBATUNE_SERVICE_PATH;
const std::string kClient = ORBATUNE_CLIENT_PATH;
const std::string kExampleService = ORBATUNE_EXAMPLE_SERVICE_PATH;
const std::string kExampleClient = ORBATUNE_EXAMPLE_CLIENT_PATH;
// The instance that service and client both use when no instance option is given.
const std::string kDefaultName = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default";

// Long enough for a loaded machine running sanitized binaries; only a hang
// ever reaches it.
constexpr auto kPatience = 30s;

// Callback for nftw. It passes on the result of remove, so a failed removal, being nonzero, ends
// the walk.
int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

// Gives each test its own registry directory, so services of different tests cannot meet. Child
// processes get the directory through env_; calls made by the test process itself find it through
// its own environment.
class ToolsEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orbatune-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        registry_ = pattern;
        env_ = {"BINDER_HOST_REGISTRY=" + registry_};
        // For the calls this test process makes itself.
        setenv("BINDER_HOST_REGISTRY", registry_.c_str(), 1);
    }

    void TearDown() override {
        // A sanitizer's report in a service that is killed, not exited,
        // shows only in its log.
        for (const std::unique_ptr<ChildProcess>& service : services_) {
            EXPECT_EQ(service->err().find("Sanitizer"), std::string::npos) << service->err();
            EXPECT_EQ(service->err().find("runtime error:"), std::string::npos) << service->err();
        }
        // The process handles are dropped after their logs were checked and before the registry
        // directory goes away.
        services_.clear();
        // FTW_DEPTH visits entries before the directory that holds them, so each directory is
        // empty when it is removed. FTW_PHYS keeps the walk from following symbolic links out of
        // the registry.
        nftw(registry_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Starts the service and waits until it is registered.
    ChildProcess& startService(const std::vector<std::string>& args = {}) {
        // The vector holds pointers, so the reference returned below stays valid when a later
        // start makes the vector grow; ListShowsTheInstancesThatAnswer holds one.
        services_.push_back(ChildProcess::start(kService, args, env_));
        if (!services_.back()) {
            std::fprintf(stderr, "cannot start %s\n", kService.c_str());
            // Without a process there is nothing to return a reference to, and ASSERT cannot be
            // used in a function that returns a value.
            std::abort();
        }
        ChildProcess& service = *services_.back();
        // The service logs this line once it can be found, so a client started after this returns
        // does not race the registration.
        EXPECT_TRUE(service.waitForStderr("orbatune-service: serving ", kPatience))
                << service.err();
        return service;
    }

    // Runs the client to its end and returns its exit status and both output streams. Nothing here
    // fails a test; callers check what they expect.
    Finished client(const std::vector<std::string>& args) { return runToEnd(kClient, args, env_); }

    // Looks the service up without waiting, so it belongs after startService. SpAIBinder takes
    // over the reference that checkService returns. Callers assert on the result, since a name
    // that is not registered gives no interface.
    std::shared_ptr<ITarvoAidlInterface> connect(const std::string& name = kDefaultName) {
        const ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        return ITarvoAidlInterface::fromBinder(binder);
    }

    std::string registry_;
    std::vector<std::string> env_;
    std::vector<std::unique_ptr<ChildProcess>> services_;
};

// The steps build on each other: the configs and the event sent first are what get-config and dump
// show later. Each one-way call is therefore awaited in the service's log before anything reads
// its effect.
TEST_F(ToolsEndToEndTest, EveryOperationPrintsItsResultForAPerson) {
    ChildProcess& service = startService();

    Finished r = client({"set-config", "7", "1=100", "2=-200"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "sent tarvoSetConfig: code 7, 2 pairs: 1 = 100, 2 = -200\n");
    EXPECT_EQ(r.err, "");
    // One-way: the call is only known to have arrived once the service says so.
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 7 2 pairs", kPatience)) << service.err();

    r = client({"event", "5", "boot done", "1", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "sent tarvoEvent: code 5, text \"boot done\", params [1, 2]\n");
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1 code 5", kPatience)) << service.err();

    // Asked for 2 before 1, the values come back in that order, while dump below sorts by key. The
    // status code is the number of keys answered: 2 here, and 0 when no key is given.
    r = client({"get-config", "2", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "status code 2\n2 = -200\n1 = 100\n");

    r = client({"get-config"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "status code 0\n");

    r = client({"version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "interface version 1\n");

    r = client({"hash"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "interface hash " + ITarvoAidlInterface::hash + "\n");

    r = client({"dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName +
                             "\n"
                             "configs: 2 of at most 256\n"
                             "  1 = 100 (code 7)\n"
                             "  2 = -200 (code 7)\n"
                             "events: 1 received, the last 1 kept (at most 64)\n"
                             "  #1 code 5 \"boot done\" [1, 2]\n");

    // The service is already up, so this returns at once and the timeout plays no part.
    r = client({"wait", "--timeout", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + " is up\n");

    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + "\n");
}

TEST_F(ToolsEndToEndTest, EveryOperationPrintsOneJsonObjectForScripts) {
    ChildProcess& service = startService({"--instance", "lab"});
    const std::string name = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/lab";
    // These pieces surround the command name: head, "version" and instance join to
    // {"command":"version","instance":"...", where the value is the full service name and not the
    // short "lab" given on the command line.
    const std::string head = R"({"command":")";
    const std::string instance = R"(","instance":")" + name + "\"";

    Finished r = client({"--json", "-i", "lab", "set-config", "7", "1=100"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, head + "set-config" + instance +
                             R"(,"sent":"tarvoSetConfig","code":7,"keys":[1],"values":[100]})"
                             "\n");
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 7", kPatience)) << service.err();

    // The option also works after the command name, and -3 and -1 must be read as numbers, not as
    // options.
    r = client({"-i", "lab", "event", "--json", "-3", "line\n\"two\"", "-1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // In a raw string \n is a backslash and an n, which is how JSON has to carry the newline of
    // the text.
    EXPECT_EQ(r.out,
              head + "event" + instance +
                      R"(,"sent":"tarvoEvent","code":-3,"text":"line\n\"two\"","params":[-1]})"
                      "\n");
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1", kPatience)) << service.err();

    r = client({"-i", "lab", "--json", "get-config", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, head + "get-config" + instance +
                             R"(,"keys":[1],"status":{"code":1},"configs":{"values":[100]}})"
                             "\n");

    r = client({"-i", "lab", "--json", "version"});
    EXPECT_EQ(r.out, head + "version" + instance +
                             R"(,"version":1,"clientVersion":1})"
                             "\n");

    r = client({"-i", "lab", "--json", "hash"});
    EXPECT_EQ(r.out, head + "hash" + instance + R"(,"hash":")" + ITarvoAidlInterface::hash +
                             R"(","matchesClient":true})"
                             "\n");

    // The event text is escaped twice, once by the dump and once by JSON. Its newline becomes \n
    // and then \\n; its quote becomes \" and then \\\".
    r = client({"-i", "lab", "--json", "dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, head + "dump" + instance + R"(,"dump":")" + name +
                             R"(\nconfigs: 1 of at most 256\n  1 = 100 (code 7)\n)"
                             R"(events: 1 received, the last 1 kept (at most 64)\n)"
                             R"(  #1 code -3 \"line\\n\\\"two\\\"\" [-1]\n"})"
                             "\n");

    r = client({"-i", "lab", "--json", "wait"});
    EXPECT_EQ(r.out, head + "wait" + instance +
                             R"(,"available":true})"
                             "\n");

    // A list covers the whole registry, so its object names the directory instead of an instance.
    r = client({"--json", "list"});
    EXPECT_EQ(r.out, R"({"command":"list","registry":")" + registry_ + R"(","instances":[")" +
                             name + "\"]}\n");
}

// Pins the exit statuses scripts rely on: 1 for a call the service refused, 2 for wrong usage, 3
// for a service that is not registered. With --json the error object goes to standard output and
// standard error still carries the same text as without it.
TEST_F(ToolsEndToEndTest, EachErrorClassHasItsExitStatusTextAndJson) {
    startService();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string missing = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/missing";
    // Outputs are compared whole, so a change of wording fails here. A usage error is reported as
    // JSON without command or instance fields, unlike the errors of a command that ran.
    const Case cases[] = {
            {{"get-config", "9"},
             1,
             "",
             "orbatune: get-config: refused: EX_SERVICE_SPECIFIC (-8), service-specific error 1: "
             "unknown config key 9\n"},
            {{"--json", "get-config", "9"},
             1,
             R"({"command":"get-config","instance":")" + kDefaultName +
                     R"(","error":{"kind":"refused","exception":{"name":"EX_SERVICE_SPECIFIC",)"
                     R"("code":-8},"serviceSpecific":1,"message":"unknown config key 9"}})"
                     "\n",
             "orbatune: get-config: refused: EX_SERVICE_SPECIFIC (-8), service-specific error 1: "
             "unknown config key 9\n"},
            {{"-i", "missing", "version"},
             3,
             "",
             "orbatune: version: no service " + missing + " is registered (registry " + registry_ +
                     ")\n"},
            {{"-i", "missing", "--json", "dump"},
             3,
             R"({"command":"dump","instance":")" + missing +
                     R"(","error":{"kind":"not-found","message":"no service )" + missing +
                     " is registered (registry " + registry_ + ")\"}}\n",
             "orbatune: dump: no service " + missing + " is registered (registry " + registry_ +
                     ")\n"},
            {{"get-config", "12abc"},
             2,
             "",
             "orbatune: KEY: '12abc' is not a number\nRun 'orbatune --help' for help.\n"},
            {{"event", "99999999999", "x"},
             2,
             "",
             "orbatune: CODE: '99999999999' is out of range (-2147483648 to 2147483647)\n"
             "Run 'orbatune --help' for help.\n"},
            {{"--json", "set-config", "1", "1=2x"},
             2,
             R"({"error":{"kind":"usage","message":"VALUE: '2x' is not a number"}})"
             "\n",
             "orbatune: VALUE: '2x' is not a number\nRun 'orbatune --help' for help.\n"},
            {{"frobnicate"},
             2,
             "",
             "orbatune: unknown command 'frobnicate'\nRun 'orbatune --help' for help.\n"},
    };
    for (const Case& c : cases) {
        // The expected error text labels a failure, because the rows have no names of their own.
        SCOPED_TRACE(c.err);
        const Finished r = client(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Covers the fourth error class, exit status 4. Two clients, one per output form, wait on delayed
// replies while their service is killed.
TEST_F(ToolsEndToEndTest, AServiceKilledUnderACallIsSeenAsDiedNotAHang) {
    ChildProcess& service = startService({"--reply-delay", "600"});
    const std::unique_ptr<ChildProcess> text =
            ChildProcess::start(kClient, {"get-config", "1"}, env_);
    const std::unique_ptr<ChildProcess> json =
            ChildProcess::start(kClient, {"--json", "get-config", "2"}, env_);
    ASSERT_TRUE(text && json);
    // Both requests must have reached the service before the kill. Otherwise a client could fail
    // at the lookup and end as not found instead of died.
    ASSERT_TRUE(service.waitForStderr("tarvoGetConfig keys [1]", kPatience)) << service.err();
    ASSERT_TRUE(service.waitForStderr("tarvoGetConfig keys [2]", kPatience)) << service.err();
    // SIGKILL cannot be caught, so the service gets no chance to answer or to clean up; the
    // clients have to notice the loss themselves.
    service.sendSignal(SIGKILL);

    // An empty result means the process was still running when the time was up. Otherwise it is a
    // raw wait status, so WIFEXITED has to hold before WEXITSTATUS means anything.
    const std::optional<int> textStatus = text->waitForExit(kPatience);
    ASSERT_TRUE(textStatus.has_value()) << "the client hangs on a dead service";
    EXPECT_TRUE(WIFEXITED(*textStatus) && WEXITSTATUS(*textStatus) == 4) << *textStatus;
    EXPECT_EQ(text->out(), "");
    EXPECT_EQ(text->err(), "orbatune: get-config: the service died: STATUS_DEAD_OBJECT (-32)\n");

    const std::optional<int> jsonStatus = json->waitForExit(kPatience);
    ASSERT_TRUE(jsonStatus.has_value()) << "the client hangs on a dead service";
    EXPECT_TRUE(WIFEXITED(*jsonStatus) && WEXITSTATUS(*jsonStatus) == 4) << *jsonStatus;
    // The error carries a transport status here, where a refusal carries an exception and a
    // message.
    EXPECT_EQ(json->out(), R"({"command":"get-config","instance":")" + kDefaultName +
                                   R"(","error":{"kind":"died","status":{"name":)"
                                   R"("STATUS_DEAD_OBJECT","code":-32}}})"
                                   "\n");
}

// The client starts before any service exists, so it must notice the registration when it happens
// and not just look once.
TEST_F(ToolsEndToEndTest, WaitReturnsWhenTheServiceAppears) {
    const std::unique_ptr<ChildProcess> waiter =
            ChildProcess::start(kClient, {"wait", "--timeout", "60"}, env_);
    ASSERT_TRUE(waiter);
    // Still waiting, however slow the machine: there is nothing to find yet.
    EXPECT_EQ(waiter->waitForExit(300ms), std::nullopt) << waiter->err();
    // Started only after the check above has shown the waiter still running.
    startService();
    const std::optional<int> status = waiter->waitForExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << waiter->err();
    EXPECT_EQ(waiter->out(), kDefaultName + " is up\n");
}

TEST_F(ToolsEndToEndTest, WaitGivesUpAfterItsTimeout) {
    // Fractions of a second are accepted. Running out of time ends with 3, the same status as a
    // service that is not registered.
    const Finished r = client({"wait", "--timeout", "0.2"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: wait: no service " + kDefaultName + " appeared within 0.2 s\n");
}

TEST_F(ToolsEndToEndTest, ListShowsTheInstancesThatAnswer) {
    // An empty registry is a success: standard output stays empty for scripts, and the remark for
    // a person goes to standard error.
    Finished r = client({"list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: list: no services are registered in " + registry_ + "\n");

    startService();
    ChildProcess& lab = startService({"-i", "lab"});
    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + "\nvendor.zorvik.hardware.orbatune.ITarvoAidlInterface/lab\n");

    // A killed service leaves its socket behind; it is not listed.
    lab.sendSignal(SIGKILL);
    // Until the process is gone its socket could still answer, and the list below would rightly
    // show it.
    ASSERT_TRUE(lab.waitForExit(kPatience).has_value());
    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + "\n");
}

TEST_F(ToolsEndToEndTest, TheServiceStopsCleanlyOnSigintAndSigterm) {
    // Both rounds use the default name, so the second start also shows that a stopped service
    // leaves the name free to be taken again.
    for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        ChildProcess& service = startService();
        // A completed call shows that the service was really serving when the signal arrives, not
        // still starting up.
        ASSERT_EQ(client({"version"}).exitCode, 0);
        service.sendSignal(sig);
        const std::optional<int> status = service.waitForExit(kPatience);
        ASSERT_TRUE(status.has_value()) << "the service does not stop on " << name;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_NE(service.err().find(std::string("stopping on ") + name), std::string::npos)
                << service.err();
        // Status 3, not 4: after a clean stop the lookup finds no service, so no call is begun
        // that could die.
        EXPECT_EQ(client({"version"}).exitCode, 3);
    }
}

// The second service has to give up with status 1, and the first has to keep answering after the
// attempt.
TEST_F(ToolsEndToEndTest, ALiveServiceKeepsItsNameFromASecondOne) {
    startService();
    const Finished second = runToEnd(kService, {}, env_);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot register " + kDefaultName), std::string::npos) << second.err;
    EXPECT_EQ(client({"version"}).exitCode, 0);
}

TEST_F(ToolsEndToEndTest, OneWayCallsTheServiceCannotTakeAreLoggedAndDropped) {
    ChildProcess& service = startService();
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);

    // isOk says only that the call was sent. A one-way call brings no result back, so the
    // service's log is the one place where the mismatch shows.
    EXPECT_TRUE(tarvo->tarvoSetConfig(1, {1, 2}, {3}).isOk());
    EXPECT_TRUE(
            service.waitForStderr("tarvoSetConfig code 1 dropped: 2 keys but 1 values", kPatience))
            << service.err();

    // Keys 0 to 255, each stored as its own value, fill the store to its limit of 256.
    std::vector<int32_t> keys(256);
    for (int32_t i = 0; i < 256; ++i)
        keys[static_cast<size_t>(i)] = i;
    EXPECT_TRUE(tarvo->tarvoSetConfig(2, keys, keys).isOk());
    // Key 0 exists and 1000 is new, which would make 257. The call is dropped as a whole, so key 0
    // must not take the value 1 either.
    EXPECT_TRUE(tarvo->tarvoSetConfig(3, {1000, 0}, {1, 1}).isOk());
    EXPECT_TRUE(service.waitForStderr(
            "tarvoSetConfig code 3 dropped: the new keys would exceed 256 keys", kPatience))
            << service.err();

    // Nothing of a dropped call was stored.
    StatusAidl status;
    ConfigsAidl configs;
    ASSERT_TRUE(tarvo->tarvoGetConfig({0, 1, 255}, &status, &configs).isOk());
    // The number of keys answered, as for the client's get-config; it has nothing to do with the
    // dropped call of code 3. Key 0 still reading 0 shows that no part of that call was applied.
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{0, 1, 255}));
    // This call has a reply, so unlike the one-way calls it can report the unknown key to its
    // caller.
    const ndk::ScopedAStatus unknown = tarvo->tarvoGetConfig({1000}, &status, &configs);
    EXPECT_EQ(unknown.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(unknown.getServiceSpecificError(), 1);
}

// Sends far more than the service keeps and checks each limit: 64 events, 256 bytes of text and 32
// parameters per event, and 1024 keys per question.
TEST_F(ToolsEndToEndTest, TheServiceStaysBoundedWhateverClientsSend) {
    ChildProcess& service = startService({"--verbosity", "0"});
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);

    const std::string bigText(100000, 'x');
    const std::vector<int32_t> manyParams(10000, 7);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(tarvo->tarvoEvent(i, bigText, manyParams).isOk());
    }
    StatusAidl status;
    ConfigsAidl configs;
    // One key over the limit. The request is refused as a whole, even though it repeats the same
    // key.
    const ndk::ScopedAStatus tooMany =
            tarvo->tarvoGetConfig(std::vector<int32_t>(1025, 0), &status, &configs);
    EXPECT_EQ(tooMany.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(std::string(tooMany.getMessage()), "1025 keys asked for; at most 1024 per call");

    // The dump is served after the one-way calls of this connection, but
    // not necessarily after they ran; wait for the last one to show.
    Finished r;
    // Up to 300 tries with a pause of 0.1 s, so about 30 s of waiting at most, plus the time the
    // client runs take. If the last event never shows, the check after the loop fails.
    for (int attempt = 0; attempt < 300; ++attempt) {
        r = client({"dump"});
        if (r.out.find("events: 100 received") != std::string::npos) break;
        usleep(100000);
    }
    EXPECT_NE(r.out.find("events: 100 received, the last 64 kept (at most 64)\n"),
              std::string::npos)
            << r.out.substr(0, 400);
    // Of 100 events the last 64 are kept, #37 to #100. Numbers start at 1 and codes at 0, so #37
    // has code 36. Of 100000 bytes 256 stay and 99744 are dropped; of 10000 parameters 32 stay and
    // 9968 are dropped.
    EXPECT_NE(r.out.find("  #37 code 36 \"" + std::string(256, 'x') +
                         "\" (99744 more bytes dropped) ["),
              std::string::npos);
    EXPECT_NE(r.out.find("(9968 more params dropped)"), std::string::npos);
    EXPECT_EQ(r.out.find("  #36 "), std::string::npos);
    // The 64 shortened events come to roughly 27 KB. A single text kept whole would already go
    // over this limit.
    EXPECT_LT(r.out.size(), 64u * 1024u);
    // At verbosity 0 a call that is taken leaves no line.
    EXPECT_EQ(service.err().find("tarvoEvent"), std::string::npos) << service.err();
}

// Sends control bytes, a byte that is not valid UTF-8 and a NUL, and expects them to reach neither
// a terminal nor a JSON reader raw.
TEST_F(ToolsEndToEndTest, ABrokenTextIsShownEscapedAndAsValidJson) {
    ChildProcess& service = startService();
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);
    // The length is given because the text holds a NUL, at which a plain C string would end: ESC,
    // three characters, ff, NUL and z make 7 bytes.
    ASSERT_TRUE(tarvo->tarvoEvent(1, std::string("\x1b[2J\xff\0z", 7), {}).isOk());
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1", kPatience)) << service.err();

    Finished r = client({"dump"});
    // Bytes that cannot be printed become \x and two digits, while "[2J" and "z" stay as they are.
    // JSON then doubles each backslash, so its output needs no escape beyond its own.
    EXPECT_NE(r.out.find(R"(  #1 code 1 "\x1b[2J\xff\x00z" [])"), std::string::npos) << r.out;
    r = client({"--json", "dump"});
    EXPECT_NE(r.out.find(R"(#1 code 1 \"\\x1b[2J\\xff\\x00z\" []\n")"), std::string::npos) << r.out;
}

// Pairs the example client with the real service first, then the real client with the example
// service, and last the two examples with each other.
TEST_F(ToolsEndToEndTest, TheReadmeExamplesServeAndCallLikeTheTools) {
    ChildProcess& service = startService();
    ASSERT_EQ(client({"set-config", "1", "10=100"}).exitCode, 0);
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 1", kPatience)) << service.err();
    // Besides reading the key, the example client sends an event, which is the #1 awaited in the
    // service's log below.
    Finished r = runToEnd(kExampleClient, {"-i", "default", "10"}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "version 1\nfound 1: 100\n");
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1 code 1", kPatience)) << service.err();

    // Held here and not in services_, so TearDown does not look through its log, and its handle
    // goes when the test body ends.
    const std::unique_ptr<ChildProcess> example = ChildProcess::start(kExampleService, {}, env_);
    ASSERT_TRUE(example);
    // The client's own wait command stands in for startService here and returns once the example
    // is registered.
    ASSERT_EQ(client({"-i", "example", "wait", "--timeout", "30"}).exitCode, 0);
    ASSERT_EQ(client({"-i", "example", "set-config", "1", "5=50"}).exitCode, 0);
    // The example logs nothing of a one-way call: ask until it has landed.
    for (int attempt = 0; attempt < 300; ++attempt) {
        // Until the one-way set has landed, the key is unknown and the client exits with 1; the
        // first 0 ends the loop.
        r = client({"-i", "example", "get-config", "5"});
        if (r.exitCode == 0) break;
        usleep(100000);
    }
    EXPECT_EQ(r.out, "status code 1\n5 = 50\n");
    r = client({"-i", "example", "get-config", "6"});
    EXPECT_EQ(r.exitCode, 1);
    // The text after the error number comes from the service: the example says "no such key" where
    // the real one names the key.
    EXPECT_EQ(r.err,
              "orbatune: get-config: refused: EX_SERVICE_SPECIFIC (-8), service-specific error 1: "
              "no such key\n");
    // The example client looks up the example service unless told otherwise.
    r = runToEnd(kExampleClient, {"5"}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "version 1\nfound 1: 50\n");
    // Keys are whole 32-bit numbers; nothing is called for one that is not.
    for (const char* notAKey : {"5x", "", " 5", "4294967296"}) {
        SCOPED_TRACE(notAKey);
        // The valid 5 comes first on purpose. Empty output shows that every argument is checked
        // before any call is made. 4294967296 is 2 to the power of 32, too large for 32 bits.
        r = runToEnd(kExampleClient, {"5", notAKey}, env_);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 tests for a prefix, which leaves room for further text after the
        // message.
        EXPECT_EQ(r.err.rfind(std::string("not a 32-bit key: '") + notAKey + "'", 0), 0u) << r.err;
    }
    // A zero wait only polls. No result means that the example service is still running after all
    // these calls.
    EXPECT_TRUE(example->waitForExit(0ms) == std::nullopt);
}

// No service is started, so help has to work without one.
TEST_F(ToolsEndToEndTest, HelpIsThereForTheToolsAndEveryCommand) {
    Finished r = client({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: orbatune [OPTIONS] COMMAND", 0), 0u) << r.out;
    for (const char* command :
         {"event", "get-config", "set-config", "version", "hash", "dump", "wait", "list", "help"}) {
        SCOPED_TRACE(command);
        // Help asked for after a command name shows that command's own usage, even for commands
        // that need arguments.
        r = client({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: orbatune [OPTIONS] ") + command, 0), 0u);
        EXPECT_EQ(r.err, "");
    }
    r = runToEnd(kService, {"--help"}, env_);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: orbatune-service [OPTIONS]", 0), 0u) << r.out;
    // An out-of-range option ends the service before it serves, with the same status 2 the client
    // uses for wrong usage. A service that accepted it would keep running and not come to an end
    // by itself.
    r = runToEnd(kService, {"--threads", "0"}, env_);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "orbatune-service: --threads: '0' is out of range (1 to 64)\n"
              "Run 'orbatune-service --help' for help.\n");
}

}  // namespace
}  // namespace orbatune::tools
