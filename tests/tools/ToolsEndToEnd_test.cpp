// orbatune-service and orbatune as a person uses them: real processes on a
// private registry directory, every wait bounded.

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ForkedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace orbatune::tools {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using binder_host::testing::Finished;
using binder_host::testing::ForkedChild;
using binder_host::testing::ProgramChild;
using binder_host::testing::runToEnd;
using binder_host::testing::ScopedEnv;
using binder_host::testing::TempDir;
using namespace std::chrono_literals;

const std::string kService = ORBATUNE_SERVICE_PATH;
const std::string kClient = ORBATUNE_CLIENT_PATH;
const std::string kExampleService = ORBATUNE_EXAMPLE_SERVICE_PATH;
const std::string kExampleClient = ORBATUNE_EXAMPLE_CLIENT_PATH;
// A full service name is the interface descriptor, a slash and the instance. The names are written
// out, so a changed descriptor fails the comparisons instead of moving along with them.
const std::string kDefaultName = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default";
const std::string kLabName = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/lab";
const std::string kDescriptor = ITarvoAidlInterface::descriptor;
// An interface the tools do not know, served by the test process itself;
// its name sorts after the others.
const std::string kOtherDescriptor = "vendor.zorvik.test.IOther";
// Built from kOtherDescriptor, so it has to stay below it: objects at namespace scope are
// initialized from top to bottom within a file.
const std::string kOtherName = kOtherDescriptor + "/default";

// Long enough for a loaded machine running sanitized binaries; only a hang
// ever reaches it.
constexpr auto kPatience = 30s;

// AIBinder_Class_define needs these callbacks. The test's binder carries no user data, so there is
// nothing to create here and nothing to release in noCleanup.
void* noUserData(void*) {
    return nullptr;
}
void noCleanup(void*) {}
binder_status_t unknownTransaction(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// "<name>  <interface>" lines as `orbatune list` aligns them.
std::string listLines(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The width has to be known before the first line is written, hence two passes. Each name is
    // padded to the longest one plus two spaces: with "ab" and "abcd" the width is 4, so "ab" gets
    // 4 - 2 + 2 = 4 spaces and "abcd" gets 2. No rows give an empty string.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    std::string text;
    for (const auto& [name, interface] : rows) {
        text += name + std::string(width - name.size() + 2, ' ') + interface + "\n";
    }
    return text;
}

// Gives each test its own registry directory, so services of different tests do not meet. Child
// processes learn of it through env_, and this process through registryEnv_. The started services
// stay in services_ until TearDown. The references startService hands out survive later starts,
// because the vector moves only the pointers and not the children behind them.
class ToolsEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no child is started with
        // an empty registry path.
        ASSERT_FALSE(registryDir_.path().empty());
        registry_ = registryDir_.path();
        env_ = {"BINDER_HOST_REGISTRY=" + registry_};
    }

    void TearDown() override {
        // A sanitizer's report in a service that is killed, not exited,
        // shows only in its log.
        for (const std::unique_ptr<ProgramChild>& service : services_) {
            EXPECT_EQ(service->err().find("Sanitizer"), std::string::npos) << service->err();
            EXPECT_EQ(service->err().find("runtime error:"), std::string::npos) << service->err();
        }
        // The logs are read through the child objects, so they are destroyed only after the checks
        // above.
        services_.clear();
    }

    // Starts the service and waits until it is registered.
    ProgramChild& startService(const std::vector<std::string>& args = {}) {
        // The function returns a reference, so it cannot use the ASSERT macros, which return
        // nothing. A child that did not start therefore ends the whole test program, as there is
        // no object to refer to.
        services_.push_back(ProgramChild::start(kService, args, env_));
        if (!services_.back()) {
            std::fprintf(stderr, "cannot start %s\n", kService.c_str());
            std::abort();
        }
        ProgramChild& service = *services_.back();
        // A client that runs before this line appears may find no service and exit with 3. A
        // missed wait is recorded as a failure, but the test goes on with the service it has.
        EXPECT_TRUE(service.waitForStderr("orbatune-service: serving ", kPatience))
                << service.err();
        return service;
    }

    // Each call is a new process that is run to its end, so nothing carries over from one command
    // to the next except what the service or the registry holds.
    Finished client(const std::vector<std::string>& args) { return runToEnd(kClient, args, env_); }

    // Registers, from this process, a service of an interface the tools do
    // not know; it lives as long as the test.
    void serveOtherInterface() {
        // The class is defined once for the whole process, since several tests come through here.
        // The binder below is made anew for each test.
        static AIBinder_Class* const otherClass = AIBinder_Class_define(
                kOtherDescriptor.c_str(), noUserData, noCleanup, unknownTransaction);
        // other_ takes over the reference that AIBinder_new returns and gives it up when the
        // fixture is destroyed.
        other_.set(AIBinder_new(otherClass, nullptr));
        ASSERT_EQ(AServiceManager_addService(other_.get(), kOtherName.c_str()), EX_NONE);
        // As on a device, a process serves incoming calls only on the
        // threads of its pool.
        ABinderProcess_startThreadPool();
    }

    // Looks the name up once without waiting, so the service must already be registered. A name
    // that is not found gives a null pointer, which the callers assert on.
    std::shared_ptr<ITarvoAidlInterface> connect(const std::string& name = kDefaultName) {
        const ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        return ITarvoAidlInterface::fromBinder(binder);
    }

    // This has to stay the first member: registryEnv_ reads its path while it is initialized.
    // Members are destroyed in reverse order, so the directory also outlives the binder and the
    // services that use it.
    TempDir registryDir_{"orbatune-e2e"};
    std::string registry_;
    // For the calls this test process makes itself.
    ScopedEnv registryEnv_{"BINDER_HOST_REGISTRY", registryDir_.path().c_str()};
    std::vector<std::string> env_;
    std::vector<std::unique_ptr<ProgramChild>> services_;
    ndk::SpAIBinder other_;
};

// Runs the client's commands in text form against one service. The steps build on each other: the
// reads and the dump expect what set-config and event left behind, so each one-way command is
// followed by a wait for its log line.
TEST_F(ToolsEndToEndTest, EveryOperationPrintsItsResultForAPerson) {
    ProgramChild& service = startService();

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

    r = client({"get-config", "2", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The values come back in the order the keys were asked for, not sorted. The status code is
    // the number of keys found: 2 here, and 0 for the call without keys below.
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
    // Unlike the reply to get-config, the dump sorts by key. It counts the one event sent above,
    // as the read commands leave no events.
    EXPECT_EQ(r.out, kDefaultName +
                             "\n"
                             "configs: 2 of at most 256\n"
                             "  1 = 100 (code 7)\n"
                             "  2 = -200 (code 7)\n"
                             "events: 1 received, the last 1 kept (at most 64)\n"
                             "  #1 code 5 \"boot done\" [1, 2]\n");

    r = client({"wait", "--timeout", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + " is up\n");

    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, listLines({{kDefaultName, kDescriptor}}));
}

// Runs the same commands with --json against an instance other than the default. Each result has
// to be one object on one line, and those about an instance name it in full although only "lab"
// was given.
TEST_F(ToolsEndToEndTest, EveryOperationPrintsOneJsonObjectForScripts) {
    ProgramChild& service = startService({"--instance", "lab"});
    const std::string name = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/lab";
    const std::string head = R"({"command":")";
    const std::string instance = R"(","instance":")" + name + "\"";

    Finished r = client({"--json", "-i", "lab", "set-config", "7", "1=100"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, head + "set-config" + instance +
                             R"(,"sent":"tarvoSetConfig","code":7,"keys":[1],"values":[100]})"
                             "\n");
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 7", kPatience)) << service.err();

    // The --json flag is also accepted after the command, and -3 and -1 are taken as numbers
    // rather than as unknown options.
    r = client({"-i", "lab", "event", "--json", "-3", "line\n\"two\"", "-1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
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

    r = client({"-i", "lab", "--json", "dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The event text is escaped twice, once by the service for its dump and once by the client for
    // JSON. The line break becomes \n in the dump and \\n here, and a quote becomes \" and then
    // \\\".
    EXPECT_EQ(r.out, head + "dump" + instance + R"(,"dump":")" + name +
                             R"(\nconfigs: 1 of at most 256\n  1 = 100 (code 7)\n)"
                             R"(events: 1 received, the last 1 kept (at most 64)\n)"
                             R"(  #1 code -3 \"line\\n\\\"two\\\"\" [-1]\n"})"
                             "\n");

    r = client({"-i", "lab", "--json", "wait"});
    EXPECT_EQ(r.out, head + "wait" + instance +
                             R"(,"available":true})"
                             "\n");

    r = client({"--json", "list"});
    // The list is about the registry and not about one instance, so the object names the directory
    // where the others name the instance.
    EXPECT_EQ(r.out, R"({"command":"list","registry":")" + registry_ + R"(","instances":[")" +
                             name + R"("],"interfaces":{")" + name + R"(":")" + kDescriptor +
                             R"("},"notResponding":[]})"
                             "\n");
}

// Each row gives the arguments and the exact result on both streams. A refused call exits with 1,
// a usage error with 2 and a missing service with 3. With --json the error object goes to standard
// output, and the plain text still goes to standard error.
TEST_F(ToolsEndToEndTest, EachErrorClassHasItsExitStatusTextAndJson) {
    startService();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string missing = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/missing";
    // Arguments are checked before the lookup: no "lab" is running here, yet the row that names it
    // with a bad option ends with 2 and not 3. A command that is not known is null in the JSON, as
    // there is no valid name to give.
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
             R"({"command":"set-config","instance":")" + kDefaultName +
                     R"(","error":{"kind":"usage","message":"VALUE: '2x' is not a number"}})"
                     "\n",
             "orbatune: VALUE: '2x' is not a number\nRun 'orbatune --help' for help.\n"},
            {{"--json", "-i", "lab", "--frobnicate", "version"},
             2,
             R"({"command":"version","instance":")" + kLabName +
                     R"(","error":{"kind":"usage","message":"unknown option --frobnicate"}})"
                     "\n",
             "orbatune: unknown option --frobnicate\nRun 'orbatune --help' for help.\n"},
            {{"--json", "frobnicate"},
             2,
             R"({"command":null,"instance":")" + kDefaultName +
                     R"(","error":{"kind":"usage","message":"unknown command 'frobnicate'"}})"
                     "\n",
             "orbatune: unknown command 'frobnicate'\nRun 'orbatune --help' for help.\n"},
            {{"frobnicate"},
             2,
             "",
             "orbatune: unknown command 'frobnicate'\nRun 'orbatune --help' for help.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Finished r = client(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(ToolsEndToEndTest, AServiceKilledUnderACallIsSeenAsDiedNotAHang) {
    // The delay is far longer than kPatience, so a client that ends within the wait below cannot
    // have received a normal reply.
    ProgramChild& service = startService({"--reply-delay", "600"});
    // Both clients are started without waiting for their end, because their calls must be pending
    // at the same time when the service dies.
    const std::unique_ptr<ProgramChild> text =
            ProgramChild::start(kClient, {"get-config", "1"}, env_);
    const std::unique_ptr<ProgramChild> json =
            ProgramChild::start(kClient, {"--json", "get-config", "2"}, env_);
    ASSERT_TRUE(text && json);
    // Both calls have to be inside the service before the kill. A client that had not connected by
    // then would report a missing service instead of a dead one.
    ASSERT_TRUE(service.waitForStderr("tarvoGetConfig keys [1]", kPatience)) << service.err();
    ASSERT_TRUE(service.waitForStderr("tarvoGetConfig keys [2]", kPatience)) << service.err();
    service.sendSignal(SIGKILL);

    const std::optional<int> textStatus = text->waitForExit(kPatience);
    ASSERT_TRUE(textStatus.has_value()) << "the client hangs on a dead service";
    // A wait status also covers death by a signal, so WIFEXITED is asked first. Only a client that
    // ended by itself with 4 passes.
    EXPECT_TRUE(WIFEXITED(*textStatus) && WEXITSTATUS(*textStatus) == 4) << *textStatus;
    EXPECT_EQ(text->out(), "");
    EXPECT_EQ(text->err(), "orbatune: get-config: the service died: STATUS_DEAD_OBJECT (-32)\n");

    const std::optional<int> jsonStatus = json->waitForExit(kPatience);
    ASSERT_TRUE(jsonStatus.has_value()) << "the client hangs on a dead service";
    EXPECT_TRUE(WIFEXITED(*jsonStatus) && WEXITSTATUS(*jsonStatus) == 4) << *jsonStatus;
    EXPECT_EQ(json->out(), R"({"command":"get-config","instance":")" + kDefaultName +
                                   R"(","error":{"kind":"died","status":{"name":)"
                                   R"("STATUS_DEAD_OBJECT","code":-32}}})"
                                   "\n");
}

TEST_F(ToolsEndToEndTest, WaitReturnsWhenTheServiceAppears) {
    // The waiter starts before any service exists. If it gave up at its timeout it would end with
    // 3, so the status 0 below shows that it noticed the registration.
    const std::unique_ptr<ProgramChild> waiter =
            ProgramChild::start(kClient, {"wait", "--timeout", "60"}, env_);
    ASSERT_TRUE(waiter);
    // Still waiting, however slow the machine: there is nothing to find yet.
    EXPECT_EQ(waiter->waitForExit(300ms), std::nullopt) << waiter->err();
    startService();
    const std::optional<int> status = waiter->waitForExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << waiter->err();
    EXPECT_EQ(waiter->out(), kDefaultName + " is up\n");
}

TEST_F(ToolsEndToEndTest, WaitGivesUpAfterItsTimeout) {
    const Finished r = client({"wait", "--timeout", "0.2"});
    // Giving up has the same exit status as a missing service. The message repeats the limit in
    // seconds as it was typed, 0.2.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: wait: no service " + kDefaultName + " appeared within 0.2 s\n");
}

TEST_F(ToolsEndToEndTest, ListShowsTheInstancesThatAnswer) {
    Finished r = client({"list"});
    // An empty registry is no error. The note about it goes to standard error, so a script that
    // reads the rows from standard output gets none.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: list: no services are registered in " + registry_ + "\n");

    startService();
    // Only this service's reference is kept, since it is the one killed further down.
    ProgramChild& lab = startService({"-i", "lab"});
    serveOtherInterface();
    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The client recognises only its own interface.
    EXPECT_EQ(r.out, listLines({{kDefaultName, kDescriptor},
                                {kLabName, kDescriptor},
                                {kOtherName, "unknown"}}));
    r = client({"--json", "list"});
    // An interface the client does not know is null in JSON, where the text form prints the word
    // "unknown".
    EXPECT_NE(r.out.find(R"("interfaces":{")" + kDefaultName + R"(":")" + kDescriptor + R"(",")" +
                         kLabName + R"(":")" + kDescriptor + R"(",")" + kOtherName + R"(":null},)"),
              std::string::npos)
            << r.out;

    // A killed service leaves its socket behind; it is not listed.
    lab.sendSignal(SIGKILL);
    // Sending the signal does not wait for its effect. Without this wait the next list could still
    // reach the dying process.
    ASSERT_TRUE(lab.waitForExit(kPatience).has_value());
    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, listLines({{kDefaultName, kDescriptor}, {kOtherName, "unknown"}}));
}

// Holds an instance's name in the registry as a live service does (its lock
// taken, its socket listening) but never accepts: a stopped or wedged
// service, as its clients see it.
class SilentService {
  public:
    // Forks a child that takes the name and then reports through a pipe. An early return leaves
    // ready_ false, and the test asserts on ready() before it relies on the name being held. The
    // paths and the address are built before the fork, so the child only has to read them.
    SilentService(const std::string& registry, const std::string& instance) {
        // The runtime's file name for the instance: '/' is written "%2F".
        const std::string socketPath =
                registry + "/vendor.zorvik.hardware.orbatune.ITarvoAidlInterface%2F" + instance;
        const std::string lockPath = socketPath + "#lock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminating zero must fit into sun_path, so a path of exactly that size
        // is already too long. The copy below takes size() + 1 bytes for the same reason.
        if (socketPath.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        int ready[2];
        if (pipe(ready) != 0) return;
        child_ = std::make_unique<ForkedChild>([&]() -> int {
            // Only async-signal-safe calls: the test process has threads.
            const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The conditions run from left to right: the lock comes first, then bind and listen,
            // and the byte for the parent is written last. Its arrival therefore means the name is
            // fully held. LOCK_NB makes a lock that someone else has fail at once instead of
            // blocking the child.
            if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0 || listening < 0 ||
                bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                listen(listening, 16) != 0 || write(ready[1], "r", 1) != 1) {
                return 1;
            }
            // The child stays alive to keep the lock and the socket. The kernel still completes
            // connections into the queue of a listening socket, so a client gets through and then
            // waits for an answer that does not come.
            for (;;)
                pause();
        });
        // The parent must give up its own copy of the write end. If the child fails and exits, the
        // pipe then has no writer left and the read below ends at once.
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        // poll also returns 1 when the child has gone without writing. The read then gives 0
        // instead of 1, so ready_ stays false. The 30000 ms bound covers a child that neither
        // writes nor exits.
        ready_ = child_->started() && poll(&wait, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }

    bool ready() const { return ready_; }

  private:
    // Killed and reaped when the test ends.
    std::unique_ptr<ForkedChild> child_;
    bool ready_ = false;
};

TEST_F(ToolsEndToEndTest, AServiceThatHoldsItsNameButNeverAnswersIsNotResponding) {
    startService();
    SilentService silent(registry_, "silent");
    ASSERT_TRUE(silent.ready());
    const std::string silentName = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/silent";

    Finished r = client({"-i", "silent", "version"});
    // A name that is held but silent has its own exit status, 6, apart from 3 for a missing
    // service and 4 for one that died during the call.
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(r.out, "");
    // After the runtime's own line on the connection it gave up.
    const std::string notResponding = "orbatune: version: service " + silentName +
                                      " is registered but did not answer within 5 s (stopped or "
                                      "wedged?)\n";
    EXPECT_EQ(r.err.substr(r.err.find("orbatune: ")), notResponding) << r.err;

    // The wait ends at its timeout, not at the runtime's handshake bound.
    const auto started = std::chrono::steady_clock::now();
    // The 1 s asked for lies below the 5 s bound, so the time taken tells which of the two ended
    // the wait. The limit of 4.5 s leaves 3.5 s for a slow start of the client and still excludes
    // the full bound.
    r = client({"-i", "silent", "--json", "wait", "--timeout", "1"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(r.out,
              R"({"command":"wait","instance":")" + silentName +
                      R"(","error":{"kind":"not-responding","message":"service )" + silentName +
                      R"x( is registered but did not answer within 1 s (stopped or wedged?)"}})x"
                      "\n");
    EXPECT_LT(took, 4500ms) << "the handshake bound is 5 s";

    r = client({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The silent name follows the answering ones and is not padded into their columns. One silent
    // service does not make the list fail, so the exit status stays 0.
    EXPECT_EQ(r.out, listLines({{kDefaultName, kDescriptor}}) + silentName + " (not responding)\n");
    r = client({"--json", "list"});
    EXPECT_EQ(r.out, R"({"command":"list","registry":")" + registry_ + R"(","instances":[")" +
                             kDefaultName + R"("],"interfaces":{")" + kDefaultName + R"(":")" +
                             kDescriptor + R"("},"notResponding":[")" + silentName + "\"]}\n");
}

// A registry directory that is not private, or a link to one that is, is
// refused with the reason, and left as it is.
TEST_F(ToolsEndToEndTest, ARegistryThatIsNotPrivateIsRefusedAndLeftAsItIs) {
    const std::string open = registry_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the process's umask, so chmod sets the open mode
    // outright. Without it the directory might turn out private and be accepted.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string privateDir = registry_ + "/private";
    ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
    const std::string link = registry_ + "/link";
    ASSERT_EQ(symlink(privateDir.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
            {open, "registry directory " + open + " (owner uid " + std::to_string(geteuid()) +
                           ", mode 0777) can be reached by group or others and is not changed"},
            {link, "registry directory " + link + " is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // env_ names the fixture's private directory, so each case builds its own environment with
        // the path that should be refused.
        const std::vector<std::string> env = {"BINDER_HOST_REGISTRY=" + c.path};
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"version"}, {"wait", "--timeout", "1"}, {"list"}}) {
            SCOPED_TRACE(args[0]);
            const Finished r = runToEnd(kClient, args, env);
            EXPECT_EQ(r.exitCode, 7);
            // Searching backwards from position 0 can match only at the start, so this checks a
            // prefix: the message must begin with the program, the command and the reason.
            EXPECT_EQ(r.err.rfind("orbatune: " + args[0] + ": " + c.reason, 0), 0u) << r.err;
            EXPECT_NE(r.err.find("set BINDER_HOST_REGISTRY"), std::string::npos) << r.err;
        }
        const Finished json = runToEnd(kClient, {"--json", "version"}, env);
        EXPECT_NE(json.out.find(R"("error":{"kind":"registry-refused","message":")" + c.reason),
                  std::string::npos)
                << json.out;
    }
    // Looks at the modes after all the refused runs. The mask 07777 removes the file type bits
    // that st_mode also carries. 0777 shows that the open directory was not tightened, and 0700
    // that the target of the link was not touched.
    struct stat info {};
    ASSERT_EQ(stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    ASSERT_EQ(stat(privateDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ToolsEndToEndTest, TheServiceStopsCleanlyOnSigintAndSigterm) {
    // Both rounds use the default name, so the second start also shows that the first service
    // released it.
    for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        ProgramChild& service = startService();
        ASSERT_EQ(client({"version"}).exitCode, 0);
        service.sendSignal(sig);
        const std::optional<int> status = service.waitForExit(kPatience);
        ASSERT_TRUE(status.has_value()) << "the service does not stop on " << name;
        // A process that the signal itself kills would fail WIFEXITED. Status 0 means the service
        // handled the signal and ended by its own exit.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_NE(service.err().find(std::string("stopping on ") + name), std::string::npos)
                << service.err();
        // Status 3 means the name is gone from the lookup. A service that was left registered but
        // silent would give 6.
        EXPECT_EQ(client({"version"}).exitCode, 3);
    }
}

TEST_F(ToolsEndToEndTest, ALiveServiceKeepsItsNameFromASecondOne) {
    startService();
    // The second service is run to its end because it is expected to fail at registration. The
    // call after it shows that the first one still answers under the name.
    const Finished second = runToEnd(kService, {}, env_);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot register " + kDefaultName), std::string::npos) << second.err;
    EXPECT_EQ(client({"version"}).exitCode, 0);
}

TEST_F(ToolsEndToEndTest, OneWayCallsTheServiceCannotTakeAreLoggedAndDropped) {
    ProgramChild& service = startService();
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);

    // A one-way call reports success once it is sent, before the service has looked at it. The
    // mismatch of 2 keys and 1 value therefore shows only in the service's log.
    EXPECT_TRUE(tarvo->tarvoSetConfig(1, {1, 2}, {3}).isOk());
    EXPECT_TRUE(
            service.waitForStderr("tarvoSetConfig code 1 dropped: 2 keys but 1 values", kPatience))
            << service.err();

    // Keys 0 to 255 fill the store to its limit of 256. The next call brings one known key, 0, and
    // one new key, 1000, which would make 257.
    std::vector<int32_t> keys(256);
    for (int32_t i = 0; i < 256; ++i)
        keys[static_cast<size_t>(i)] = i;
    EXPECT_TRUE(tarvo->tarvoSetConfig(2, keys, keys).isOk());
    EXPECT_TRUE(tarvo->tarvoSetConfig(3, {1000, 0}, {1, 1}).isOk());
    EXPECT_TRUE(service.waitForStderr(
            "tarvoSetConfig code 3 dropped: the new keys would exceed 256 keys", kPatience))
            << service.err();

    // Nothing of a dropped call was stored.
    StatusAidl status;
    ConfigsAidl configs;
    ASSERT_TRUE(tarvo->tarvoGetConfig({0, 1, 255}, &status, &configs).isOk());
    EXPECT_EQ(status.code, 3);
    // Key 0 still has the value 0 and not the 1 from the dropped call, so a call that does not fit
    // is refused as a whole, including the part that would have fitted.
    EXPECT_EQ(configs.values, (std::vector<int32_t>{0, 1, 255}));
    const ndk::ScopedAStatus unknown = tarvo->tarvoGetConfig({1000}, &status, &configs);
    EXPECT_EQ(unknown.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(unknown.getServiceSpecificError(), 1);
}

// Sends far more than the service may keep: 100 events, each with 100000 bytes of text and 10000
// parameters. The limits show in the dump as 64 events, 256 bytes and 32 parameters. The number of
// keys in one read is bounded as well.
TEST_F(ToolsEndToEndTest, TheServiceStaysBoundedWhateverClientsSend) {
    ProgramChild& service = startService({"--verbosity", "0"});
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);

    const std::string bigText(100000, 'x');
    const std::vector<int32_t> manyParams(10000, 7);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(tarvo->tarvoEvent(i, bigText, manyParams).isOk());
    }
    StatusAidl status;
    ConfigsAidl configs;
    // The same key 1025 times: repeated keys count towards the limit. Key 0 is not stored either,
    // so the illegal-argument error shows that the count is checked before any lookup.
    const ndk::ScopedAStatus tooMany =
            tarvo->tarvoGetConfig(std::vector<int32_t>(1025, 0), &status, &configs);
    EXPECT_EQ(tooMany.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(std::string(tooMany.getMessage()), "1025 keys asked for; at most 1024 per call");

    // The dump is served after the one-way calls of this connection, but
    // not necessarily after they ran; wait for the last one to show.
    Finished r;
    // Up to 300 attempts with 0.1 s between them, so the loop is bounded at about 30 s plus the
    // time of the dumps. If it runs out, the check below fails with the last output.
    for (int attempt = 0; attempt < 300; ++attempt) {
        r = client({"dump"});
        if (r.out.find("events: 100 received") != std::string::npos) break;
        usleep(100000);
    }
    EXPECT_NE(r.out.find("events: 100 received, the last 64 kept (at most 64)\n"),
              std::string::npos)
            << r.out.substr(0, 400);
    // Events are numbered from 1 and the codes here start at 0, so event #37 has code 36. With 100
    // received and 64 kept, the first 36 are gone and #37 is the oldest left. 100000 - 256 gives
    // the 99744 bytes reported as dropped.
    EXPECT_NE(r.out.find("  #37 code 36 \"" + std::string(256, 'x') +
                         "\" (99744 more bytes dropped) ["),
              std::string::npos);
    EXPECT_NE(r.out.find("(9968 more params dropped)"), std::string::npos);
    EXPECT_EQ(r.out.find("  #36 "), std::string::npos);
    // Each kept event takes a little over 400 bytes, so 64 of them come to about 27 KB. The bound
    // leaves room for small changes of format but not for a list kept in full.
    EXPECT_LT(r.out.size(), 64u * 1024u);
    // At verbosity 0 a call that is taken leaves no line.
    EXPECT_EQ(service.err().find("tarvoEvent"), std::string::npos) << service.err();
}

TEST_F(ToolsEndToEndTest, ABrokenTextIsShownEscapedAndAsValidJson) {
    ProgramChild& service = startService();
    const std::shared_ptr<ITarvoAidlInterface> tarvo = connect();
    ASSERT_TRUE(tarvo);
    // The length is given because the text contains a zero byte: ESC, "[2J", 0xff, 0 and "z" make
    // 7 bytes.
    ASSERT_TRUE(tarvo->tarvoEvent(1, std::string("\x1b[2J\xff\0z", 7), {}).isOk());
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1", kPatience)) << service.err();

    Finished r = client({"dump"});
    EXPECT_NE(r.out.find(R"(  #1 code 1 "\x1b[2J\xff\x00z" [])"), std::string::npos) << r.out;
    r = client({"--json", "dump"});
    // JSON text must be valid Unicode, which a raw 0xff is not. The dump has already turned that
    // byte into the four characters \xff, and JSON only has to double the backslash.
    EXPECT_NE(r.out.find(R"(#1 code 1 \"\\x1b[2J\\xff\\x00z\" []\n")"), std::string::npos) << r.out;
}

TEST_F(ToolsEndToEndTest, TheReadmeExamplesServeAndCallLikeTheTools) {
    ProgramChild& service = startService();
    ASSERT_EQ(client({"set-config", "1", "10=100"}).exitCode, 0);
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 1", kPatience)) << service.err();
    // The example client reads the key from the ordinary service and then sends an event. The wait
    // two checks below confirms that the event arrived too.
    Finished r = runToEnd(kExampleClient, {"-i", "default", "10"}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "version 1\nfound 1: 100\n");
    ASSERT_TRUE(service.waitForStderr("tarvoEvent #1 code 1", kPatience)) << service.err();

    const std::unique_ptr<ProgramChild> example = ProgramChild::start(kExampleService, {}, env_);
    ASSERT_TRUE(example);
    // The client's own wait command tells here when the example service is up. Its exit status 0
    // must come before the set-config, which would otherwise find no service.
    ASSERT_EQ(client({"-i", "example", "wait", "--timeout", "30"}).exitCode, 0);
    ASSERT_EQ(client({"-i", "example", "set-config", "1", "5=50"}).exitCode, 0);
    // The example logs nothing of a one-way call: ask until it has landed.
    for (int attempt = 0; attempt < 300; ++attempt) {
        // Until the value has been stored the key is unknown and the call is refused with status
        // 1, so status 0 marks the moment it has landed.
        r = client({"-i", "example", "get-config", "5"});
        if (r.exitCode == 0) break;
        usleep(100000);
    }
    EXPECT_EQ(r.out, "status code 1\n5 = 50\n");
    r = client({"-i", "example", "get-config", "6"});
    EXPECT_EQ(r.exitCode, 1);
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
        // A good key stands before the bad one, and standard output must still be empty: all
        // arguments are checked before the first call. 4294967296 is 2 to the power of 32, too
        // large for 32 bits even without a sign.
        r = runToEnd(kExampleClient, {"5", notAKey}, env_);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("not a 32-bit key: '") + notAKey + "'", 0), 0u) << r.err;
    }
    // A wait of zero only asks whether the process has ended. The example service must still be
    // running after all the calls above.
    EXPECT_TRUE(example->waitForExit(0ms) == std::nullopt);
}

TEST_F(ToolsEndToEndTest, HelpIsThereForTheToolsAndEveryCommand) {
    // No service is started in this test, so help has to work without one.
    Finished r = client({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: orbatune [OPTIONS] COMMAND", 0), 0u) << r.out;
    for (const char* command :
         {"event", "get-config", "set-config", "version", "hash", "dump", "wait", "list", "help"}) {
        SCOPED_TRACE(command);
        // --help stands after the command, where it selects that command's own page. The usage
        // line must name the command.
        r = client({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: orbatune [OPTIONS] ") + command, 0), 0u);
        EXPECT_EQ(r.err, "");
    }
    r = runToEnd(kService, {"--help"}, env_);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: orbatune-service [OPTIONS]", 0), 0u) << r.out;
    // The service treats a bad option as the client does, with exit status 2, the reason and a
    // pointer to its help.
    r = runToEnd(kService, {"--threads", "0"}, env_);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "orbatune-service: --threads: '0' is out of range (1 to 64)\n"
              "Run 'orbatune-service --help' for help.\n");
}

TEST_F(ToolsEndToEndTest, BothProgramsTellTheirVersionAndInterface) {
    const std::string interface = "interface " + kDescriptor + " version " +
                                  std::to_string(ITarvoAidlInterface::version) + ", hash " +
                                  ITarvoAidlInterface::hash + "\n";
    // This is the tail of the JSON object, shared by both programs. It carries the closing brace
    // and the line break, so the comparison below covers the output to its end.
    const std::string interfaceJson = R"("interface":{"descriptor":")" + kDescriptor +
                                      R"(","version":)" +
                                      std::to_string(ITarvoAidlInterface::version) +
                                      R"(,"hash":")" + ITarvoAidlInterface::hash + "\"}}\n";
    for (const auto& [path, program] :
         {std::pair{kClient, "orbatune"}, std::pair{kService, "orbatune-service"}}) {
        SCOPED_TRACE(program);
        Finished r = runToEnd(path, {"--version"}, env_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string(program) + " " + ORBATUNE_PROJECT_VERSION + "\n" + interface);
        r = runToEnd(path, {"--version", "--json"}, env_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, R"({"program":")" + std::string(program) + R"(","version":")" +
                                 ORBATUNE_PROJECT_VERSION + "\"," + interfaceJson);
    }
}

TEST_F(ToolsEndToEndTest, TheRegistryFlagWinsOverTheEnvironment) {
    const std::string elsewhere = registry_ + "/elsewhere";
    // The test does not create this directory, so the service starts with a path that does not
    // exist yet. The child is put into services_ so that TearDown also checks its log.
    services_.push_back(ProgramChild::start(kService, {"--registry", elsewhere}, env_));
    ASSERT_TRUE(services_.back());
    ASSERT_TRUE(services_.back()->waitForStderr("orbatune-service: serving ", kPatience))
            << services_.back()->err();

    // The environment names registry_, where nothing is registered.
    EXPECT_EQ(client({"version"}).exitCode, 3);
    Finished r = client({"--registry", elsewhere, "version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "interface version 1\n");
    // The flag is taken before or after the command, and with its value joined or separate. The
    // environment still names the other directory, so an ignored flag would give an empty list.
    r = client({"list", "--registry=" + elsewhere});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, listLines({{kDefaultName, kDescriptor}}));
    r = client({"--registry", elsewhere, "--json", "list"});
    EXPECT_EQ(r.out.rfind(R"({"command":"list","registry":")" + elsewhere + "\"", 0), 0u) << r.out;
}

TEST_F(ToolsEndToEndTest, ACallThatOverrunsItsTimeoutEndsWithTheTimeoutStatus) {
    // The reply comes long after any timeout below, and the call is cut off
    // whether the lookup or the call itself is under way when time is up.
    ProgramChild& service = startService({"--reply-delay", "120"});
    // Here the option stands before the command, and in the next call after the command's
    // arguments. Exit status 9 sets an overrun apart from a service that is silent (6) or dead
    // (4).
    Finished r = client({"--timeout", "0.5", "get-config", "1"});
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: get-config: no answer within 0.5 s (--timeout)\n");

    r = client({"--json", "-i", "default", "get-config", "2", "--timeout=0.25"});
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_EQ(r.out, R"({"command":"get-config","instance":")" + kDefaultName +
                             R"(","error":{"kind":"timeout",)"
                             R"x("message":"no answer within 0.25 s (--timeout)"}})x"
                             "\n");

    // A call that answers in time prints its result as without --timeout.
    r = client({"--timeout", "60", "version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "interface version 1\n");
    EXPECT_EQ(r.err, "");
    // An error that comes before the time is up keeps its own status: 3 for the missing service,
    // not 9.
    r = client({"--timeout", "60", "-i", "missing", "version"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("no service "), std::string::npos) << r.err;
    // The replies to the two abandoned calls are held back for 120 s. SIGKILL ends the service
    // without waiting for them.
    service.sendSignal(SIGKILL);
}

TEST_F(ToolsEndToEndTest, DumpPassesItsArgumentsAndDumpsEveryServiceWithAll) {
    ProgramChild& service = startService();
    startService({"-i", "lab"});
    ASSERT_EQ(client({"set-config", "7", "1=100"}).exitCode, 0);
    ASSERT_TRUE(service.waitForStderr("tarvoSetConfig code 7", kPatience)) << service.err();
    const std::string configs = "configs: 1 of at most 256\n  1 = 100 (code 7)\n";
    const std::string noConfigs = "configs: 0 of at most 256\n";
    const std::string noEvents = "events: 0 received, the last 0 kept (at most 64)\n";

    Finished r = client({"dump", "configs"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultName + "\n" + configs);
    // After "--" nothing is read as an option, so -x reaches the service as a dump argument. The
    // service names it as unknown, and the client passes that text on.
    r = client({"dump", "--", "-x"});
    EXPECT_EQ(r.out, kDefaultName + "\nunknown dump argument \"-x\" (known: configs, events)\n");

    serveOtherInterface();
    r = client({"dump", "--all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Every service that answers, whatever its interface; this one writes
    // nothing.
    EXPECT_EQ(r.out, "== " + kDefaultName + "\n" + kDefaultName + "\n" + configs + noEvents +
                             "== " + kLabName + "\n" + kLabName + "\n" + noConfigs + noEvents +
                             "== " + kOtherName + "\n");
    EXPECT_EQ(r.err, "");

    // The argument after --all goes to each service, so the configs are absent from both dumps.
    // The service that writes nothing gets an empty string and not a missing entry.
    r = client({"--json", "dump", "--all", "events"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, R"({"command":"dump","registry":")" + registry_ + R"(","dumps":[)" +
                             R"({"instance":")" + kDefaultName + R"(","dump":")" + kDefaultName +
                             R"(\nevents: 0 received, the last 0 kept (at most 64)\n"},)" +
                             R"({"instance":")" + kLabName + R"(","dump":")" + kLabName +
                             R"(\nevents: 0 received, the last 0 kept (at most 64)\n"},)" +
                             R"({"instance":")" + kOtherName + R"(","dump":""}]})" + "\n");
}

TEST_F(ToolsEndToEndTest, WaitOnAServiceOfAnotherInterfaceSaysSo) {
    serveOtherInterface();
    // At once, not after the timeout: waiting would not change the interface.
    const Finished r = client({"-i", kOtherName, "wait", "--timeout", "600"});
    // The status is the one for a missing service, since there is none of the right interface
    // under this name. The message tells the two apart. The name given with -i contains a slash
    // and is used whole, not appended to the client's own descriptor.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbatune: wait: " + kOtherName + " is registered but is not a " +
                             kDescriptor + "\n");
}

TEST_F(ToolsEndToEndTest, OutputThatCannotBeWrittenFailsTheCommand) {
    startService();
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    // The rows cover text and JSON results, a command under --timeout, and the help and version
    // texts of both programs, as each of these outputs has to notice a failed write.
    const Case cases[] = {
            {{"version"}, kClient},
            {{"--json", "dump"}, kClient},
            {{"--timeout", "60", "list"}, kClient},
            {{"--version"}, kClient},
            {{"--help"}, kService},
            {{"--version"}, kService},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.args[0]);
        // The last argument is where standard output goes. Writes to /dev/full fail as on a full
        // disk, so each of these otherwise successful commands must end with 8 and say why on
        // standard error.
        const Finished r = runToEnd(c.path, c.args, env_, kPatience, "/dev/full");
        EXPECT_EQ(r.exitCode, 8);
        EXPECT_NE(r.err.find(": cannot write the output: No space left on device\n"),
                  std::string::npos)
                << r.err;
    }
}

}  // namespace
}  // namespace orbatune::tools
