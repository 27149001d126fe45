// Many threads on one object: the stub's asBinder, the proxy's caches and
// the whole path from proxy to service. Meant to run under ThreadSanitizer
// too; the assertions hold whatever the interleaving.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarvoTestDoubles.h"

namespace orbatune::test {
namespace {

// Also sizes the per-thread result vectors and enters the expected call counts below.
constexpr int kThreads = 8;

// Starts `kThreads` threads running `body(index)` as close to together as a
// spin on a shared flag allows, and joins them.
template <typename Body>
void runTogether(Body body) {
    // Holds the threads back until all of them exist; otherwise the first could finish before the
    // last has started and little would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop goes on changing it. The flag and body are taken by
        // reference, which works because the joins below keep them alive long enough.
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            body(i);
        });
    }
    go.store(true);
    // Joining also makes the threads' writes visible, so callers can read plain vectors afterwards
    // without a lock.
    for (std::thread& thread : threads)
        thread.join();
}

TEST(InterfaceConcurrency, FirstAsBinderCallsMakeOneBinder) {
    auto service = SharedRefBase::make<CountingService>();
    std::vector<AIBinder*> seen(kThreads);
    // Keeps each binder referenced until the checks are done. If a thread dropped its reference
    // early, the binder could end and a later call would make another, so the count of one would
    // no longer hold.
    std::vector<SpAIBinder> held(kThreads);
    runTogether([&](int i) {
        held[i] = service->asBinder();
        seen[i] = held[i].get();
    });
    EXPECT_EQ(service->created.load(), 1);
    for (AIBinder* binder : seen)
        EXPECT_EQ(binder, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(InterfaceConcurrency, AsBinderWhileTheBinderComesAndGoes) {
    auto service = SharedRefBase::make<CountingService>();
    // Each thread takes and drops the binder, so promotions race with the
    // binder's end and with new binders being made.
    runTogether([&](int) {
        for (int n = 0; n < 200; ++n) {
            SpAIBinder binder = service->asBinder();
            EXPECT_NE(binder.get(), nullptr);
        }
    });
    // How many binders are made depends on how often the last reference goes away among the 1600
    // calls, so only the lower bound is certain.
    EXPECT_GE(service->created.load(), 1);
}

TEST(InterfaceConcurrency, HashIsAskedOnceByOneProxy) {
    ScriptedBinder foreign;
    // Gives the hash reply whatever the transaction code, since this test sends nothing else.
    foreign.answer([](transaction_code_t, const AParcel*, AParcel* reply) {
        writeOkHeader(reply);
        writeString(reply, ITarvoAidlInterface::hash);
        return STATUS_OK;
    });
    auto proxy = foreign.proxy();
    TransactionLog log;
    // One string per thread, so the threads share the proxy but never write the same output.
    std::vector<std::string> hashes(kThreads);
    runTogether([&](int i) {
        for (int n = 0; n < 20; ++n)
            EXPECT_TRUE(proxy->getInterfaceHash(&hashes[i]).isOk());
    });
    for (const std::string& hash : hashes)
        EXPECT_EQ(hash, ITarvoAidlInterface::hash);
    // The 160 calls must cost exactly one transaction, so threads arriving during the first
    // request have to wait for its answer instead of sending their own. The version test below
    // allows more.
    EXPECT_EQ(log.count(kHash), 1u);
}

TEST(InterfaceConcurrency, VersionLearnedByManyThreadsAtOnce) {
    ScriptedBinder foreign;
    foreign.answer([](transaction_code_t, const AParcel*, AParcel* reply) {
        writeOkHeader(reply);
        writeInt32s(reply, {4});
        return STATUS_OK;
    });
    auto proxy = foreign.proxy();
    TransactionLog log;
    std::vector<int32_t> versions(kThreads);
    runTogether([&](int i) {
        for (int n = 0; n < 20; ++n)
            EXPECT_TRUE(proxy->getInterfaceVersion(&versions[i]).isOk());
    });
    for (int32_t version : versions)
        EXPECT_EQ(version, 4);
    // Threads that asked before the first answer was stored each sent one.
    EXPECT_GE(log.count(kVersion), 1u);
    // A thread's first call returns only once an answer is stored, so its other 19 calls use the
    // cache. That bounds the total at one transaction per thread, 8 here.
    EXPECT_LE(log.count(kVersion), static_cast<size_t>(kThreads));
}

TEST(InterfaceConcurrency, ProxyCallsReachOneServiceFromManyThreads) {
    auto service = SharedRefBase::make<RecordingService>();
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        // Takes the list's size before filling it. The client's check for code 0 therefore shows
        // that each call hands the service an empty record, with nothing left over from another
        // thread's call.
        status->code = static_cast<int32_t>(configs->values.size());
        configs->values = {1, 2, 3};
    };
    // A proxy made directly on the local binder, so the calls pass through parcels and the stub;
    // fromBinder() would return the service itself.
    auto proxy = SharedRefBase::make<BpTarvoAidlInterface>(service->asBinder());
    constexpr int kRounds = 50;
    runTogether([&](int i) {
        for (int n = 0; n < kRounds; ++n) {
            EXPECT_TRUE(proxy->tarvoEvent(i, "t", {n}).isOk());
            // New records each round, so values from an earlier reply cannot satisfy the checks.
            StatusAidl status;
            ConfigsAidl configs;
            EXPECT_TRUE(proxy->tarvoGetConfig({i, n}, &status, &configs).isOk());
            EXPECT_EQ(status.code, 0);
            EXPECT_EQ(configs.values, (std::vector<int32_t>{1, 2, 3}));
            std::string hash;
            EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
            EXPECT_EQ(hash, ITarvoAidlInterface::hash);
        }
    });
    // One event and one tarvoGetConfig per round give 2 * 8 * 50 = 800 recorded calls; the hash
    // requests add none.
    EXPECT_EQ(service->calls().size(), static_cast<size_t>(2 * kThreads * kRounds));
}

TEST(InterfaceConcurrency, LookupFromManyThreads) {
    auto service = SharedRefBase::make<RecordingService>();
    const SpAIBinder binder = service->asBinder();
    runTogether([&](int) {
        for (int n = 0; n < 100; ++n) {
            // The lookup on a local binder must give the service object every time. Each result is
            // a new strong reference that is dropped at the end of the round, so reference
            // counting is contended too.
            std::shared_ptr<ITarvoAidlInterface> found = ITarvoAidlInterface::fromBinder(binder);
            EXPECT_EQ(found.get(), static_cast<ITarvoAidlInterface*>(service.get()));
        }
    });
}

}  // namespace
}  // namespace orbatune::test
