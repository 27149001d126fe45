// The core's cross-process cases, run over every transport the runtime can
// be given: the socket transport and the kernel driver's between real
// processes (this test and children that are this binary run again), and
// the in-memory test transport between "processes" inside this one
// (MemoryTransport.h). A case sees its transport only as a world of a client
// (the test's own threads) and a service.
//
// The runtime takes its transport once per process, from
// BINDER_HOST_TRANSPORT: a run of this program has either the socket cases
// or the kernel ones, and skips the others with the reason. The kernel cases
// need the driver's device and a binder_host_servicemanager serving it;
// scripts/vm/kernel-binder-vm.sh runs them in a VM that has both.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "MemoryTransport.h"
#include "TestService.h"
#include "TestSupport.h"
#include "TransportUnderTest.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

enum class Kind { kSocket, kMemory, kKernel };

constexpr char kInstance[] = "binder.host.test.ITransportCases/default";
constexpr std::chrono::seconds kPatience{10};

// args: instance, thread count.
int serviceMain(const std::vector<std::string>& args) {
    if (args.size() != 2) return 99;
    return runService(args[0], static_cast<uint32_t>(std::stoul(args[1])), /*vintf=*/true);
}
const ChildMainRegistration kService("cases-service", serviceMain);

// args: instance. Takes the service, gives it a binder of its own to hold,
// and exits without releasing anything.
int holdAndExitMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 99;
    AIBinder* service = AServiceManager_getService(args[0].c_str());
    if (service == nullptr) return 2;
    if (!AIBinder_associateClass(service, testClass())) return 3;
    if (call(service, kHold, {}, {newTestBinder()}) != STATUS_OK) return 4;
    return 0;
}
const ChildMainRegistration kHoldAndExit("cases-hold-and-exit", holdAndExitMain);

// args: instance, uid, expected uid. Takes the service, then changes all
// its uids to `uid` and asks the service who calls: exits 0 when the
// service saw `expected uid`.
int callAfterSetuidMain(const std::vector<std::string>& args) {
    if (args.size() != 3) return 99;
    AIBinder* service = AServiceManager_getService(args[0].c_str());
    if (service == nullptr) return 2;
    if (!AIBinder_associateClass(service, testClass())) return 3;
    if (AIBinder_ping(service) != STATUS_OK) return 4;
    const auto uid = static_cast<uid_t>(std::stoul(args[1]));
    if (::setresuid(uid, uid, uid) != 0) return 5;
    AParcel* who = nullptr;
    if (call(service, kWhoCalls, {}, {}, &who) != STATUS_OK) return 6;
    int32_t seen = -1;
    const binder_status_t read = AParcel_readInt32(who, &seen);
    AParcel_delete(who);
    if (read != STATUS_OK) return 7;
    if (seen != std::stoi(args[2])) {
        std::fprintf(stderr, "the service saw uid %d, expected %s\n", seen, args[2].c_str());
        return 8;
    }
    return 0;
}
const ChildMainRegistration kCallAfterSetuid("cases-call-after-setuid", callAfterSetuidMain);

// Empty when the world of `kind` can be made in this process, else why not.
std::string whyNotHere(Kind kind) {
    switch (kind) {
        case Kind::kMemory:
            return "";
        case Kind::kSocket:
            if (!processUsesKernelTransport()) return "";
            return "this process's runtime uses the kernel transport "
                   "(BINDER_HOST_TRANSPORT=kernel); "
                   "the socket cases run in a process without that setting";
        case Kind::kKernel: {
            struct stat node {};
            if (::stat(binderDevice().c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
                return "no binder device at " + binderDevice() +
                       " on this machine: the kernel cases run in a VM that has the driver "
                       "(scripts/vm/kernel-binder-vm.sh)";
            }
            if (processUsesKernelTransport()) return "";
            return "this process's runtime uses the socket transport: the kernel cases run with "
                   "BINDER_HOST_TRANSPORT=kernel and a binder_host_servicemanager serving " +
                   binderDevice();
        }
    }
    return "unknown transport";
}

// What a transport lets through: a call, a one-way call or a reply of a
// size (TransportCases.CallsBeyondTheSizeLimitFailAndTheConnectionGoesOn).
enum class Carried { kRequest, kOneWayRequest, kReply };

// A client process, whose threads are the test's, and a service process.
class World {
  public:
    virtual ~World() = default;
    // Starts the service with a pool of `threads` and gives the client's
    // binder for it, associated with the test class.
    virtual OwnedBinder startService(uint32_t threads) = 0;
    // Kills the service's process from inside its kDie call; true once it
    // is gone.
    virtual bool serviceDied() = 0;
    // The client's pool, for death notices and calls that are not nested.
    virtual void startClientPool() = 0;
    // The client publishes `local` itself and serves it on its pool.
    virtual bool publishFromClient(AIBinder* local) = 0;
    // Another client takes that service, gives it a binder to hold and
    // dies without releasing anything; true when all of that went well.
    virtual bool anotherClientHoldsAndDies() = 0;
    // The pids the service sees as its caller and reports as its own.
    virtual pid_t clientPid() = 0;
    virtual pid_t servicePid() = 0;

    // Where the transports differ, what this one does. The caller pid a
    // one-way call reports:
    virtual pid_t oneWayCallerPid() = 0;
    // The uid the service sees when a client changes its uid after taking
    // the service, and such a client: empty when there can be one, or why
    // not; true when the service saw `expected`.
    virtual uid_t callerUidAfterSetuid(uid_t changed) = 0;
    virtual std::string whyNoSetuidClient() = 0;
    virtual bool clientCallsAfterSetuid(uid_t changed, uid_t expected) = 0;
    // Empty when the transport bounds the size of what it carries, or why
    // not.
    virtual std::string whyNoSizeLimit() = 0;
};

// The socket and the kernel transport: the service and other clients are
// children, this binary run again; names go to the transport's registry (a
// directory of the test's own for the socket transport, the service manager
// for the driver's, where each world takes a name of its own: one service
// manager serves every test).
class ChildProcessWorld final : public World {
  public:
    explicit ChildProcessWorld(Kind kind) : kind_(kind) {
        if (kind == Kind::kSocket) {
            registry_ = std::make_unique<TempDir>();
            env_ = std::make_unique<ScopedEnv>("BINDER_HOST_REGISTRY", registry_->path().c_str());
        }
    }

    OwnedBinder startService(uint32_t threads) override {
        service_ = std::make_unique<TestBinaryChild>(
                "cases-service", std::vector<std::string>{instance_, std::to_string(threads)});
        if (!service_->started()) return OwnedBinder();
        OwnedBinder binder(AServiceManager_getService(instance_.c_str()));
        if (binder && !AIBinder_associateClass(binder.get(), testClass())) return OwnedBinder();
        return binder;
    }
    bool serviceDied() override {
        int signal = 0;
        return service_->wait(std::chrono::seconds(20), &signal) == -1 && signal == SIGKILL;
    }
    void startClientPool() override { ABinderProcess_startThreadPool(); }
    bool publishFromClient(AIBinder* local) override {
        if (AServiceManager_addService(local, instance_.c_str()) != EX_NONE) return false;
        ABinderProcess_startThreadPool();
        return true;
    }
    bool anotherClientHoldsAndDies() override {
        TestBinaryChild client("cases-hold-and-exit", {instance_});
        return client.started() && client.wait() == 0;
    }
    pid_t clientPid() override { return ::getpid(); }
    pid_t servicePid() override { return service_ ? service_->pid() : -1; }

    // The driver has no sending thread to name for a one-way call.
    pid_t oneWayCallerPid() override { return kind_ == Kind::kKernel ? 0 : ::getpid(); }
    std::string whyNoSetuidClient() override {
        return ::geteuid() == 0 ? "" : "needs root: the other client changes its uid";
    }
    bool clientCallsAfterSetuid(uid_t uid, uid_t expected) override {
        TestBinaryChild client("cases-call-after-setuid",
                               {instance_, std::to_string(uid), std::to_string(expected)});
        return client.started() && client.wait() == 0;
    }
    // The driver reports the caller's uid at each call; a socket's peer is
    // the one the kernel noted when the connection was made.
    uid_t callerUidAfterSetuid(uid_t changed) override {
        return kind_ == Kind::kKernel ? changed : ::getuid();
    }
    std::string whyNoSizeLimit() override { return ""; }

  private:
    const Kind kind_;
    const std::string instance_ = instanceOfThisTest(kInstance);
    std::unique_ptr<TempDir> registry_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<TestBinaryChild> service_;
};

class MemoryWorld final : public World {
  public:
    MemoryWorld() { setDieAction(&MemoryWorld::killDying); }
    ~MemoryWorld() override { setDieAction(nullptr); }

    OwnedBinder startService(uint32_t threads) override {
        gDying = &service_;
        // As a service's main does: a pool, and its main thread joined.
        service_.pool().setMaxThreadCount(threads);
        service_.pool().start();
        std::thread([service = &service_] { service->pool().join(); }).detach();
        OwnedBinder local(newTestBinder());
        AIBinder_markVintfStability(local.get());
        if (service_.registry().add(local.get(), kInstance) != EX_NONE) return OwnedBinder();
        OwnedBinder binder(client_.registry().find(kInstance, kPatience).release());
        if (binder && !AIBinder_associateClass(binder.get(), testClass())) return OwnedBinder();
        return binder;
    }
    bool serviceDied() override { return service_.dead(); }
    void startClientPool() override { client_.pool().start(); }
    bool publishFromClient(AIBinder* local) override {
        if (client_.registry().add(local, kInstance) != EX_NONE) return false;
        client_.pool().start();
        return true;
    }
    bool anotherClientHoldsAndDies() override {
        MemoryProcess& other = MemoryProcess::make(registry_);
        OwnedBinder service(other.registry().find(kInstance, kPatience).release());
        if (!service || !AIBinder_associateClass(service.get(), testClass())) return false;
        OwnedBinder mine(newTestBinder());
        const bool held = call(service.get(), kHold, {}, {mine.get()}) == STATUS_OK;
        other.kill();
        return held;
    }
    pid_t clientPid() override { return client_.pid(); }
    pid_t servicePid() override { return ::getpid(); }

    pid_t oneWayCallerPid() override { return client_.pid(); }
    std::string whyNoSetuidClient() override {
        return "the in-memory processes are all of this process's uid";
    }
    uid_t callerUidAfterSetuid(uid_t) override { return ::getuid(); }
    bool clientCallsAfterSetuid(uid_t, uid_t) override { return false; }
    std::string whyNoSizeLimit() override { return "the in-memory test transport bounds no size"; }

  private:
    static void killDying() {
        if (MemoryProcess* dying = gDying.load()) dying->kill();
    }
    static inline std::atomic<MemoryProcess*> gDying{nullptr};

    std::shared_ptr<MemoryRegistry> registry_ = std::make_shared<MemoryRegistry>();
    MemoryProcess& client_ = MemoryProcess::make(registry_);
    MemoryProcess& service_ = MemoryProcess::make(registry_);
};

class TransportCases : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (const std::string why = whyNotHere(GetParam()); !why.empty()) GTEST_SKIP() << why;
        resetTestServiceState();
        if (GetParam() == Kind::kMemory) {
            world_ = std::make_unique<MemoryWorld>();
        } else {
            world_ = std::make_unique<ChildProcessWorld>(GetParam());
        }
    }

    std::unique_ptr<World> world_;
};

TEST_P(TransportCases, EveryOperationReachesTheServiceWithTheCallersIdentity) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service) << "the service did not appear";
    EXPECT_TRUE(AIBinder_isRemote(service.get()));
    EXPECT_EQ(AIBinder_getUserData(service.get()), nullptr);
    EXPECT_EQ(AIBinder_ping(service.get()), STATUS_OK);

    OwnedParcel echo;
    ASSERT_EQ(call(service.get(), kEcho, {-77}, {}, echo.out()), STATUS_OK);
    EXPECT_EQ(readInt(echo.get()), -77);

    OwnedParcel who;
    ASSERT_EQ(call(service.get(), kWhoCalls, {}, {}, who.out()), STATUS_OK);
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(getuid()));
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(world_->clientPid()))
            << "the caller, as the transport says";
    EXPECT_EQ(readInt(who.get()), static_cast<int32_t>(world_->servicePid()));
    EXPECT_EQ(AIBinder_getCallingPid(), getpid()) << "outside a call: this process";
}

TEST_P(TransportCases, ServiceKilledMidCallGivesDeadObjectAndOneDeathNotice) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    OwnedParcel ownReply;
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, ownReply.out()), STATUS_OK);
    OwnedBinder other(readBinder(ownReply.get()));
    // Death recipients run on serving threads: as on a device, a client
    // that wants them has a pool.
    world_->startClientPool();

    static std::atomic<int> deaths[2];
    deaths[0] = 0;
    deaths[1] = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(
            [](void* cookie) { ++deaths[reinterpret_cast<intptr_t>(cookie)]; });
    ASSERT_EQ(AIBinder_linkToDeath(service.get(), recipient, reinterpret_cast<void*>(0)),
              STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(other.get(), recipient, reinterpret_cast<void*>(1)), STATUS_OK);

    // The service's process dies while this call waits for it.
    auto dying = std::async(std::launch::async, [&] { return call(service.get(), kDie); });
    ASSERT_EQ(dying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(dying.get(), STATUS_DEAD_OBJECT);
    EXPECT_TRUE(world_->serviceDied());

    EXPECT_TRUE(eventually([] { return deaths[0] == 1 && deaths[1] == 1; }));
    EXPECT_FALSE(AIBinder_isAlive(service.get()));
    EXPECT_FALSE(AIBinder_isAlive(other.get()));
    EXPECT_EQ(call(service.get(), kEcho, {1}), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(other.get()), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(service.get(), recipient, nullptr), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ(deaths[0], 1);
    EXPECT_EQ(deaths[1], 1);
}

TEST_P(TransportCases, ClientThatDiesHoldingTheBinderLeavesNoReferenceBehind) {
    OwnedBinder local(newTestBinder());
    ASSERT_TRUE(world_->publishFromClient(local.get()));
    const int32_t published = AIBinder_debugGetRefCount(local.get());

    ASSERT_TRUE(world_->anotherClientHoldsAndDies());

    // What the other client gave to hold is now dead, and its reference to
    // this service is gone.
    OwnedParcel held;
    ASSERT_EQ(call(local.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder fromClient(readBinder(held.get()));
    ASSERT_TRUE(fromClient);
    EXPECT_TRUE(AIBinder_isRemote(fromClient.get()));
    EXPECT_TRUE(eventually([&] { return !AIBinder_isAlive(fromClient.get()); }));
    EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(local.get()) == published; }));
    ASSERT_EQ(call(local.get(), kHold, {}, {nullptr}), STATUS_OK);
}

TEST_P(TransportCases, OneWayCallsArriveInOrderOneAtATimeOnAPool) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(call(service.get(), kRecord, {i}, {}, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    OwnedParcel records;
    ASSERT_EQ(call(service.get(), kRecords, {kCalls}, {}, records.out()), STATUS_OK);
    ASSERT_EQ(readInt(records.get()), kCalls);
    std::vector<int32_t> order;
    for (int i = 0; i < kCalls; ++i)
        order.push_back(readInt(records.get()));
    std::vector<int32_t> expected;
    for (int i = 0; i < kCalls; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(readInt(records.get()), 1) << "one-way calls to one binder overlapped";
}

TEST_P(TransportCases, NestedCallsTravelBackToTheWaitingThreads) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    OwnedBinder callback(newTestBinder());
    OwnedParcel reply;
    ASSERT_EQ(call(service.get(), kPingPong, {4}, {callback.get()}, reply.out()), STATUS_OK);
    ASSERT_EQ(readInt(reply.get()), 5);
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(readInt(reply.get()));
    // Service, this thread, service, this thread, service: one thread on
    // each side serves the whole chain.
    EXPECT_EQ(ids[1], threadId());
    EXPECT_EQ(ids[3], threadId());
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(ids[0], ids[4]);
}

TEST_P(TransportCases, BindersTravelBothWays) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    OwnedBinder mine(newTestBinder());
    ASSERT_EQ(call(service.get(), kHold, {}, {mine.get()}), STATUS_OK);
    OwnedParcel held;
    ASSERT_EQ(call(service.get(), kGiveHeld, {}, {}, held.out()), STATUS_OK);
    OwnedBinder back(readBinder(held.get()));
    EXPECT_EQ(back.get(), mine.get());

    OwnedParcel first, second;
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, first.out()), STATUS_OK);
    ASSERT_EQ(call(service.get(), kGiveOwn, {}, {}, second.out()), STATUS_OK);
    OwnedBinder own1(readBinder(first.get()));
    OwnedBinder own2(readBinder(second.get()));
    ASSERT_TRUE(own1);
    EXPECT_TRUE(AIBinder_isRemote(own1.get()));
    EXPECT_EQ(own1.get(), own2.get());
    ASSERT_TRUE(AIBinder_associateClass(own1.get(), testClass()));
    OwnedParcel isOwn;
    ASSERT_EQ(call(service.get(), kIsOwn, {}, {own1.get()}, isOwn.out()), STATUS_OK);
    EXPECT_EQ(readInt(isOwn.get()), 1);

    // The service passes this process's binder on to its own object: both
    // are objects the connection knows.
    OwnedParcel sent;
    ASSERT_EQ(call(service.get(), kSendOn, {}, {own1.get(), mine.get()}, sent.out()), STATUS_OK);
    EXPECT_EQ(readInt(sent.get()), STATUS_OK);
}

TEST_P(TransportCases, OneWayCallNamesItsCallerAsTheTransportCan) {
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    ASSERT_EQ(call(service.get(), kNoteCaller, {}, {}, nullptr, FLAG_ONEWAY), STATUS_OK);
    OwnedParcel noted;
    ASSERT_EQ(call(service.get(), kNotedCaller, {}, {}, noted.out()), STATUS_OK);
    ASSERT_EQ(readInt(noted.get()), 1) << "the one-way call did not arrive";
    EXPECT_EQ(readInt(noted.get()), static_cast<int32_t>(getuid()));
    EXPECT_EQ(readInt(noted.get()), static_cast<int32_t>(world_->oneWayCallerPid()));
}

TEST_P(TransportCases, CallerUidIsTheOneTheTransportTakes) {
    if (const std::string why = world_->whyNoSetuidClient(); !why.empty()) GTEST_SKIP() << why;
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    constexpr uid_t kChanged = 4321;
    EXPECT_TRUE(world_->clientCallsAfterSetuid(kChanged, world_->callerUidAfterSetuid(kChanged)))
            << "the client's output above says what the service saw";
}

TEST_P(TransportCases, CallsBeyondTheSizeLimitFailAndTheConnectionGoesOn) {
    if (const std::string why = world_->whyNoSizeLimit(); !why.empty()) GTEST_SKIP() << why;
    OwnedBinder service = world_->startService(4);
    ASSERT_TRUE(service);
    constexpr size_t kKiB = 1024;
    // The socket transport bounds each transaction's data to 1 MiB; the
    // driver puts a call into the receiver's mapping (1 MiB) and gives
    // one-way calls half of it.
    struct SizeCase {
        const char* what;
        Carried carried;
        size_t bytes;
        binder_status_t onSocket;
        binder_status_t onKernel;
    };
    // The driver's mapping is shared by every call the receiver has not
    // given back yet, and a one-way call's buffer goes back only after its
    // handler ran: no call that must pass comes after a large one-way call.
    const SizeCase cases[] = {
            {"a 400 KiB call", Carried::kRequest, 400 * kKiB, STATUS_OK, STATUS_OK},
            {"a 700 KiB call", Carried::kRequest, 700 * kKiB, STATUS_OK, STATUS_OK},
            {"a 700 KiB reply", Carried::kReply, 700 * kKiB, STATUS_OK, STATUS_OK},
            {"a 400 KiB one-way call", Carried::kOneWayRequest, 400 * kKiB, STATUS_OK, STATUS_OK},
            {"a 700 KiB one-way call: more than half the receiver's mapping",
             Carried::kOneWayRequest, 700 * kKiB, STATUS_OK, STATUS_FAILED_TRANSACTION},
            {"a 2 MiB call", Carried::kRequest, 2048 * kKiB, STATUS_FAILED_TRANSACTION,
             STATUS_FAILED_TRANSACTION},
            {"a 2 MiB one-way call", Carried::kOneWayRequest, 2048 * kKiB,
             STATUS_FAILED_TRANSACTION, STATUS_FAILED_TRANSACTION},
            {"a 2 MiB reply", Carried::kReply, 2048 * kKiB, STATUS_FAILED_TRANSACTION,
             STATUS_FAILED_TRANSACTION},
    };
    std::vector<int32_t> arrived;
    int32_t sequence = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const binder_status_t expected = GetParam() == Kind::kKernel ? c.onKernel : c.onSocket;
        OwnedParcel reply;
        binder_status_t status = STATUS_OK;
        switch (c.carried) {
            case Carried::kRequest:
                status = callWithPadding(service.get(), kEcho, 11, c.bytes, reply.out());
                if (status == STATUS_OK) {
                    EXPECT_EQ(readInt(reply.get()), 11);
                }
                break;
            case Carried::kOneWayRequest:
                status = callWithPadding(service.get(), kRecord, sequence, c.bytes, nullptr,
                                         FLAG_ONEWAY);
                if (status == STATUS_OK) arrived.push_back(sequence);
                ++sequence;
                break;
            case Carried::kReply:
                status = call(service.get(), kBigReply, {static_cast<int32_t>(c.bytes)}, {},
                              reply.out());
                break;
        }
        EXPECT_EQ(status, expected);
        OwnedParcel echo;
        ASSERT_EQ(call(service.get(), kEcho, {5}, {}, echo.out()), STATUS_OK);
        EXPECT_EQ(readInt(echo.get()), 5);
    }
    OwnedParcel records;
    ASSERT_EQ(call(service.get(), kRecords, {static_cast<int32_t>(arrived.size())}, {},
                   records.out()),
              STATUS_OK);
    std::vector<int32_t> recorded(static_cast<size_t>(readInt(records.get())));
    for (int32_t& r : recorded)
        r = readInt(records.get());
    EXPECT_EQ(recorded, arrived) << "the one-way calls that were let through";
}

TEST_P(TransportCases, APoolRunsAsManyCallsAtOnceAsItsThreadsAndNoMore) {
    constexpr uint32_t kThreads = 2;
    OwnedBinder service = world_->startService(kThreads);
    ASSERT_TRUE(service);
    // The service's main thread sets the count, starts the pool and joins
    // it: the thread startThreadPool starts, the count it may add (on the
    // kernel transport when the driver asks for them), the joining thread.
    constexpr int32_t atOnce = kThreads + 2;
    // `calls` gate calls at once, each waiting `millis` at most for all of
    // them to be there: the answers that saw them all.
    auto gate = [&](int32_t calls, int32_t millis) {
        std::vector<std::future<int32_t>> waiting;
        for (int32_t i = 0; i < calls; ++i) {
            waiting.push_back(std::async(std::launch::async, [&] {
                OwnedParcel opened;
                if (call(service.get(), kGate, {calls, millis}, {}, opened.out()) != STATUS_OK) {
                    return -1;
                }
                return readInt(opened.get());
            }));
        }
        int32_t sawAll = 0;
        for (auto& w : waiting) {
            sawAll += w.get();
        }
        return sawAll;
    };
    // The pool grows to its size however slowly threads come: the gate
    // opens at once when they are there.
    EXPECT_EQ(gate(atOnce, 60'000), atOnce)
            << "the pool did not run " << atOnce << " calls at once";
    // One call more finds every thread waiting: nobody sees the gate full,
    // each answer comes when its wait ends.
    EXPECT_EQ(gate(atOnce + 1, 2'000), 0)
            << "the pool ran more than " << atOnce << " calls at once";
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportCases,
                         ::testing::Values(Kind::kSocket, Kind::kMemory, Kind::kKernel),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             switch (info.param) {
                                 case Kind::kSocket:
                                     return "Socket";
                                 case Kind::kMemory:
                                     return "Memory";
                                 case Kind::kKernel:
                                     return "Kernel";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace binder_host::testing
