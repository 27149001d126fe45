// How many threads serve a process, and which: services written as device
// code is written, each in a process of its own, set up their pool (or
// poll) and are called from this one.
//
// A held call tells this test that it entered through a pipe and waits for
// a byte on another, so the test sees how many calls run at once while
// every serving thread is taken, without asking the service anything.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

constexpr char kInstance[] = "binder.host.test.IServingThreads/default";
constexpr char kDescriptor[] = "binder.host.test.IServingThreads";

enum Code : transaction_code_t {
    // Reports 'M' (main thread) or 'T' on the entered pipe, waits for a
    // byte on the release pipe, answers the thread id.
    kHeld = FIRST_CALL_TRANSACTION,
    kMostAtOnce,  // → the most kHeld calls that ran at once
    kWhere,       // → this thread's id and the process id
    kNote,        // one-way: notes this thread's id
    kNoted,       // → the count of notes, then each thread id
};

// Far beyond any wait a working test has; only a broken one waits this long.
constexpr int kBoundMs = 30 * 1000;

struct ServiceState {
    int enteredFd = -1;
    int releaseFd = -1;
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    std::mutex lock;
    std::vector<int32_t> noted;
};

ServiceState& state() {
    static ServiceState* s = new ServiceState;
    return *s;
}

bool onMainThread() {
    return threadId() == static_cast<int32_t>(::getpid());
}

binder_status_t held(AParcel* out) {
    ServiceState& s = state();
    const int now = s.active.fetch_add(1) + 1;
    int most = s.mostActive.load();
    while (now > most && !s.mostActive.compare_exchange_weak(most, now)) {
    }
    const char where = onMainThread() ? 'M' : 'T';
    binder_status_t status =
            ::write(s.enteredFd, &where, 1) == 1 ? STATUS_OK : STATUS_UNKNOWN_ERROR;
    pollfd release{s.releaseFd, POLLIN, 0};
    char byte = 0;
    if (status == STATUS_OK &&
        (::poll(&release, 1, kBoundMs) != 1 || ::read(s.releaseFd, &byte, 1) != 1)) {
        status = STATUS_TIMED_OUT;
    }
    s.active.fetch_sub(1);
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, threadId());
}

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* out) {
    ServiceState& s = state();
    switch (code) {
        case kHeld:
            return held(out);
        case kMostAtOnce:
            return AParcel_writeInt32(out, s.mostActive.load());
        case kWhere: {
            binder_status_t status = AParcel_writeInt32(out, threadId());
            if (status == STATUS_OK) status = AParcel_writeInt32(out, ::getpid());
            return status;
        }
        case kNote: {
            std::lock_guard<std::mutex> guard(s.lock);
            s.noted.push_back(threadId());
            return STATUS_OK;
        }
        case kNoted: {
            std::lock_guard<std::mutex> guard(s.lock);
            binder_status_t status = AParcel_writeInt32(out, static_cast<int32_t>(s.noted.size()));
            for (int32_t id : s.noted) {
                if (status == STATUS_OK) status = AParcel_writeInt32(out, id);
            }
            return status;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

const AIBinder_Class* servingThreadsClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            kDescriptor, [](void* args) { return args; }, [](void*) {}, onTransact);
    return clazz;
}

AIBinder* publish() {
    AIBinder* binder = AIBinder_new(servingThreadsClass(), nullptr);
    if (AServiceManager_addService(binder, kInstance) != EX_NONE) return nullptr;
    return binder;
}

// args: max thread count, "start" or "-", "join" or "-", entered fd, release
// fd. Sets up its pool as the arguments say, as a device service does.
int pooledServiceMain(const std::vector<std::string>& args) {
    if (args.size() != 5) return 99;
    state().enteredFd = std::stoi(args[3]);
    state().releaseFd = std::stoi(args[4]);
    if (!ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(std::stoul(args[0])))) {
        return 2;
    }
    if (ABinderProcess_isThreadPoolStarted()) return 3;
    if (publish() == nullptr) return 4;
    if (args[1] == "start") {
        ABinderProcess_startThreadPool();
        if (!ABinderProcess_isThreadPoolStarted()) return 5;
        if (ABinderProcess_setThreadPoolMaxThreadCount(1)) return 6;
    }
    if (args[2] == "join") ABinderProcess_joinThreadPool();
    // Serving is the pool's alone; this thread only stays out of its way
    // until the test ends the process.
    for (;;)
        ::pause();
}
const ChildMainRegistration kPooledService("pooled-service", pooledServiceMain);

// A single-threaded service driven by its own event loop.
int polledServiceMain(const std::vector<std::string>&) {
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    int fd = -1;
    if (ABinderProcess_handlePolledCommands() != STATUS_INVALID_OPERATION) return 2;
    if (ABinderProcess_setupPolling(&fd) != STATUS_OK || fd < 0) return 3;
    int again = -1;
    if (ABinderProcess_setupPolling(&again) != STATUS_OK || again != fd) return 4;
    if (publish() == nullptr) return 5;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) continue;
        if (ABinderProcess_handlePolledCommands() != STATUS_OK) return 6;
    }
}
const ChildMainRegistration kPolledService("polled-service", polledServiceMain);

// Both ends of a pipe; the child's ends are inherited through exec.
class Pipe {
  public:
    Pipe() { valid_ = ::pipe(fds_) == 0; }
    ~Pipe() {
        closeReadEnd();
        closeWriteEnd();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool valid() const { return valid_; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeReadEnd() { closeEnd(0); }
    void closeWriteEnd() { closeEnd(1); }

  private:
    void closeEnd(int end) {
        if (fds_[end] >= 0) ::close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
    bool valid_ = false;
};

// The next byte on `fd`, or 0 when none comes within `timeoutMs`.
char nextByte(int fd, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, timeoutMs) != 1 || ::read(fd, &byte, 1) != 1) return 0;
    return byte;
}

int32_t callForInt(AIBinder* binder, transaction_code_t code) {
    OwnedParcel reply;
    if (call(binder, code, {}, {}, reply.out()) != STATUS_OK) return -1;
    return readInt(reply.get());
}

class ServingThreads : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(registry_.path().empty()); }

    OwnedBinder startService(const std::string& name, const std::vector<std::string>& args) {
        service_ = std::make_unique<TestBinaryChild>(name, args);
        EXPECT_TRUE(service_->started());
        OwnedBinder binder(AServiceManager_getService(kInstance));
        EXPECT_TRUE(binder) << "the service did not appear";
        if (binder) {
            EXPECT_TRUE(AIBinder_associateClass(binder.get(), servingThreadsClass()));
        }
        return binder;
    }

    TempDir registry_;
    ScopedEnv env_{"BINDER_HOST_REGISTRY", registry_.path().c_str()};
    std::unique_ptr<TestBinaryChild> service_;
};

struct PoolCase {
    const char* name;
    uint32_t maxThreads;
    bool start;
    bool join;
    int atOnce;  // the most calls that may run at once
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

// The NDK's counting: startThreadPool starts one, the count adds that many
// on demand, and each joined thread serves too.
constexpr PoolCase kPoolCases[] = {
        {"CountZeroJoinedOnlyServesOnTheJoiningThread", 0, false, true, 1},
        {"CountZeroStartedOnlyServesOnThePoolsFirstThread", 0, true, false, 1},
        {"CountZeroStartedAndJoinedServesOnTwo", 0, true, true, 2},
        {"CountTwoStartedAndJoinedServesOnFour", 2, true, true, 4},
};

class PoolCount : public ServingThreads, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(PoolCount, ServesThatManyCallsAtOnceAndNoMore) {
    const PoolCase& c = GetParam();
    Pipe entered, release;
    ASSERT_TRUE(entered.valid() && release.valid());
    OwnedBinder service = startService(
            "pooled-service",
            {std::to_string(c.maxThreads), c.start ? "start" : "-", c.join ? "join" : "-",
             std::to_string(entered.writeEnd()), std::to_string(release.readEnd())});
    ASSERT_TRUE(service);
    entered.closeWriteEnd();
    release.closeReadEnd();

    // Two more callers than may be served at once.
    const int callers = c.atOnce + 2;
    std::vector<std::future<int32_t>> calls;
    for (int i = 0; i < callers; ++i) {
        calls.push_back(
                std::async(std::launch::async, [&] { return callForInt(service.get(), kHeld); }));
    }
    std::string where;
    for (int i = 0; i < c.atOnce; ++i) {
        const char byte = nextByte(entered.readEnd(), kBoundMs);
        ASSERT_NE(byte, 0) << "only " << i << " calls entered";
        where += byte;
    }
    // Every serving thread is held now. Another call entering within this
    // window would be one thread too many (a slow machine can only hide
    // that fault, never invent it).
    EXPECT_EQ(nextByte(entered.readEnd(), 300), 0) << "more than " << c.atOnce << " at once";
    const std::string releases(static_cast<size_t>(callers), 'r');
    ASSERT_EQ(::write(release.writeEnd(), releases.data(), releases.size()),
              static_cast<ssize_t>(releases.size()));
    for (auto& pending : calls) {
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_GT(pending.get(), 0);
    }
    EXPECT_EQ(callForInt(service.get(), kMostAtOnce), c.atOnce);
    if (c.join && !c.start) {
        EXPECT_EQ(where, std::string(static_cast<size_t>(c.atOnce), 'M'));
    }
    if (!c.join) {
        EXPECT_EQ(where.find('M'), std::string::npos) << "the main thread never joined";
    }
}

INSTANTIATE_TEST_SUITE_P(ServingThreads, PoolCount, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServingThreads, PollingServiceAnswersEveryCallOnItsMainThread) {
    OwnedBinder service = startService("polled-service", {});
    ASSERT_TRUE(service);
    const int32_t mainThread = static_cast<int32_t>(service_->pid());
    for (int i = 0; i < 3; ++i) {
        OwnedParcel where;
        ASSERT_EQ(call(service.get(), kWhere, {}, {}, where.out()), STATUS_OK);
        EXPECT_EQ(readInt(where.get()), mainThread);
        EXPECT_EQ(readInt(where.get()), mainThread);
    }
    constexpr int kNotes = 20;
    for (int i = 0; i < kNotes; ++i) {
        ASSERT_EQ(call(service.get(), kNote, {}, {}, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    // One-way calls are not ordered with two-way ones: asked until all are in.
    std::vector<int32_t> noted;
    EXPECT_TRUE(eventually([&] {
        OwnedParcel reply;
        if (call(service.get(), kNoted, {}, {}, reply.out()) != STATUS_OK) return false;
        noted.assign(static_cast<size_t>(std::max(readInt(reply.get()), 0)), 0);
        for (int32_t& id : noted)
            id = readInt(reply.get());
        return noted.size() == kNotes;
    }));
    EXPECT_EQ(std::count(noted.begin(), noted.end(), mainThread), kNotes);
}

TEST_F(ServingThreads, AClientWithoutAPoolSeesItsPeerDieOnlyThroughItsOwnCalls) {
    // A pool, once started, runs for the rest of the process (as under
    // --gtest_repeat, where an earlier round started it below).
    if (ABinderProcess_isThreadPoolStarted()) GTEST_SKIP() << "this process has a pool already";
    OwnedBinder service = startService("pooled-service", {"0", "start", "-", "-1", "-1"});
    ASSERT_TRUE(service);
    static std::atomic<int> deaths;
    deaths = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) { ++deaths; });
    ASSERT_EQ(AIBinder_linkToDeath(service.get(), recipient, nullptr), STATUS_OK);
    service_->kill(SIGKILL);
    int signal = 0;
    EXPECT_EQ(service_->wait(std::chrono::seconds(20), &signal), -1);
    EXPECT_EQ(signal, SIGKILL);

    // The call's own thread reads the broken connection.
    OwnedParcel reply;
    EXPECT_EQ(call(service.get(), kWhere, {}, {}, reply.out()), STATUS_DEAD_OBJECT);
    // The death notice is work for a serving thread, as on a device, and
    // this process has none yet.
    EXPECT_EQ(deaths, 0);
    ABinderProcess_startThreadPool();
    EXPECT_TRUE(eventually([] { return deaths == 1; }));
    EXPECT_TRUE(eventually([&] { return !AIBinder_isAlive(service.get()); }));
    AIBinder_DeathRecipient_delete(recipient);
}

}  // namespace
}  // namespace binder_host::testing
