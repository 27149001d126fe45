// Remote binders and the transport seam, with a transport that stays inside
// the process: it copies parcels the way a real transport would and serves
// them through the core's dispatch.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestBinders.h"
#include "binder/CallingIdentity.h"
#include "binder/Dispatch.h"
#include "binder/LocalBinder.h"
#include "binder/RuntimeCodes.h"
#include "object/Sp.h"
#include "parcel/Parcel.h"
#include "transport/RemoteBinder.h"
#include "transport/Transport.h"

namespace binder_host {
namespace {

using orbatune::test::drainPipe;
using orbatune::test::dumpArgs;
using orbatune::test::keepArgs;
using orbatune::test::noDestroy;

constexpr CallingIdentity kPeer{4321, 8765};

// Copies the bytes and the side table, as a transport does across a link.
binder_status_t copyParcel(const AParcel& from, AParcel* to) {
    if (binder_status_t status = to->setData(from.data(), from.dataSize()); status != STATUS_OK) {
        return status;
    }
    for (size_t i = 0; i < from.objectCount(); ++i) {
        const AParcel::Object& object = from.objects()[i];
        if (binder_status_t status = to->attachBinder(object.offset, object.binder);
            status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

class LoopTransport : public Transport {
  public:
    explicit LoopTransport(AIBinder* target) : target_(target) {}

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) noexcept override {
        std::lock_guard<std::mutex> guard(lock_);
        codes.push_back(code);
        if (dead) return STATUS_DEAD_OBJECT;
        EXPECT_EQ(handle, 7u);
        AParcel served;
        if (binder_status_t status = copyParcel(request, &served); status != STATUS_OK) {
            return status;
        }
        AParcel answer;
        const binder_status_t status =
                dispatchTransaction(*target_->asLocal(), code, served,
                                    reply != nullptr ? &answer : nullptr, flags, kPeer);
        if (status != STATUS_OK || reply == nullptr) return status;
        return copyParcel(answer, reply);
    }

    void releaseHandle(uint32_t handle, const RemoteBinder& binder) noexcept override {
        released.push_back(handle);
        releasedBinder = &binder;
    }

    int count(transaction_code_t code) const {
        int n = 0;
        for (transaction_code_t seen : codes)
            n += seen == code;
        return n;
    }

    AIBinder* target_;
    std::mutex lock_;
    bool dead = false;
    std::vector<transaction_code_t> codes;
    std::vector<uint32_t> released;
    const RemoteBinder* releasedBinder = nullptr;
};

struct Seen {
    uid_t uid = 0;
    pid_t pid = 0;
    int calls = 0;
};
Seen gSeen;

binder_status_t serviceTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    ++gSeen.calls;
    gSeen.uid = AIBinder_getCallingUid();
    gSeen.pid = AIBinder_getCallingPid();
    int32_t value = 0;
    if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK) return status;
    return AParcel_writeInt32(out, value * 2);
}
AIBinder_Class* serviceClass() {
    static AIBinder_Class* clazz = [] {
        AIBinder_Class* c =
                AIBinder_Class_define("remote.test.IService", keepArgs, noDestroy, serviceTransact);
        AIBinder_Class_setOnDump(c, dumpArgs);
        return c;
    }();
    return clazz;
}

class RemoteBinderTest : public testing::Test {
  protected:
    void SetUp() override {
        gSeen = Seen{};
        service_ = AIBinder_new(serviceClass(), nullptr);
        transport_ = std::make_shared<LoopTransport>(service_);
        remote_ = RemoteBinder::make(transport_, 7, Stability::kVintf).release();
    }
    void TearDown() override {
        if (remote_ != nullptr) AIBinder_decStrong(remote_);
        AIBinder_decStrong(service_);
    }

    AIBinder* service_ = nullptr;
    std::shared_ptr<LoopTransport> transport_;
    AIBinder* remote_ = nullptr;
};

TEST_F(RemoteBinderTest, IsRemoteWithoutUserDataOrClassUntilAssociated) {
    EXPECT_TRUE(AIBinder_isRemote(remote_));
    EXPECT_TRUE(AIBinder_isAlive(remote_));
    EXPECT_EQ(AIBinder_getUserData(remote_), nullptr);
    EXPECT_EQ(AIBinder_getClass(remote_), nullptr);
    EXPECT_EQ(remote_->stability(), Stability::kVintf);
    AParcel* in = reinterpret_cast<AParcel*>(0x1);
    EXPECT_EQ(AIBinder_prepareTransaction(remote_, &in), STATUS_INVALID_OPERATION);
    EXPECT_EQ(in, nullptr);
}

TEST_F(RemoteBinderTest, AssociateClassComparesTheDescriptorLearnedOnce) {
    AIBinder_Class* other =
            AIBinder_Class_define("remote.test.IOther", keepArgs, noDestroy, serviceTransact);
    AIBinder_Class* twin =
            AIBinder_Class_define("remote.test.IService", keepArgs, noDestroy, serviceTransact);
    EXPECT_FALSE(AIBinder_associateClass(remote_, other));
    EXPECT_TRUE(AIBinder_associateClass(remote_, serviceClass()));
    EXPECT_TRUE(AIBinder_associateClass(remote_, twin))
            << "a remote object is matched by descriptor";
    EXPECT_FALSE(AIBinder_associateClass(remote_, other));
    EXPECT_EQ(AIBinder_getClass(remote_), serviceClass());
    EXPECT_EQ(transport_->count(kInterfaceTransaction), 1);
}

TEST_F(RemoteBinderTest, CallsGoThroughTheTransportWithThePeersIdentity) {
    ASSERT_TRUE(AIBinder_associateClass(remote_, serviceClass()));
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(remote_, &in), STATUS_OK);
    AParcel_writeInt32(in, 21);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(remote_, 3, &in, &out, FLAG_PRIVATE_VENDOR), STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(out), 0);
    int32_t value = 0;
    EXPECT_EQ(AParcel_readInt32(out, &value), STATUS_OK);
    EXPECT_EQ(value, 42);
    AParcel_delete(out);
    EXPECT_EQ(gSeen.uid, kPeer.uid);
    EXPECT_EQ(gSeen.pid, kPeer.pid);
    EXPECT_EQ(AIBinder_getCallingUid(), getuid()) << "restored after the call";
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
    EXPECT_EQ(AIBinder_ping(remote_), STATUS_OK);
}

TEST_F(RemoteBinderTest, DumpOutputComesBackIntoTheCallersDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"--all", "x"};
    EXPECT_EQ(AIBinder_dump(remote_, fds[1], args, 2), STATUS_OK);
    EXPECT_EQ(drainPipe(fds), "--all x");
}

void countDeath(void* cookie) {
    ++*static_cast<int*>(cookie);
}

TEST_F(RemoteBinderTest, DeathCallsEachRecipientOnce) {
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(countDeath);
    AIBinder_DeathRecipient* unlinked = AIBinder_DeathRecipient_new(countDeath);
    AIBinder_DeathRecipient* deleted = AIBinder_DeathRecipient_new(countDeath);
    int first = 0;
    int second = 0;
    int unlinkedDeaths = 0;
    int deletedDeaths = 0;
    ASSERT_EQ(AIBinder_linkToDeath(remote_, recipient, &first), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote_, recipient, &second), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote_, unlinked, &unlinkedDeaths), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote_, deleted, &deletedDeaths), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote_, unlinked, &unlinkedDeaths), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote_, unlinked, &unlinkedDeaths), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote_, recipient, &unlinkedDeaths), STATUS_NAME_NOT_FOUND)
            << "a link is its recipient and its cookie";
    AIBinder_DeathRecipient_delete(deleted);

    transport_->dead = true;
    remote_->asRemote()->onTransportDead();
    remote_->asRemote()->onTransportDead();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(unlinkedDeaths, 0);
    EXPECT_EQ(deletedDeaths, 0);

    EXPECT_FALSE(AIBinder_isAlive(remote_));
    EXPECT_EQ(AIBinder_ping(remote_), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(remote_, recipient, &first), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote_, recipient, &first), STATUS_NAME_NOT_FOUND);
    AParcel* in = AParcel_create();
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(remote_, 1, &in, &out, 0), STATUS_DEAD_OBJECT);
    EXPECT_EQ(out, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_DeathRecipient_delete(unlinked);
}

void countConcurrentDeath(void* cookie) {
    static_cast<std::atomic<int>*>(cookie)->fetch_add(1);
}

// Links, unlinks and recipient deletions racing with the connection's death:
// a link that stays in place is told exactly once, any other link at most
// once.
TEST_F(RemoteBinderTest, DeathRacesLinksAndDeletions) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // One counter per link; even rounds keep their link, odd rounds drop it.
    std::vector<std::atomic<int>> deaths(kThreads * kRounds);
    std::vector<std::atomic<bool>> kept(kThreads * kRounds);
    std::vector<std::vector<AIBinder_DeathRecipient*>> keptRecipients(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const int slot = t * kRounds + i;
                AIBinder_DeathRecipient* recipient =
                        AIBinder_DeathRecipient_new(countConcurrentDeath);
                if (AIBinder_linkToDeath(remote_, recipient, &deaths[slot]) != STATUS_OK) {
                    AIBinder_DeathRecipient_delete(recipient);
                    continue;
                }
                if (i % 2 == 0) {
                    kept[slot] = true;
                    keptRecipients[t].push_back(recipient);
                    continue;
                }
                if (i % 4 == 1) AIBinder_unlinkToDeath(remote_, recipient, &deaths[slot]);
                AIBinder_DeathRecipient_delete(recipient);
            }
        });
    }
    go = true;
    std::this_thread::yield();
    remote_->asRemote()->onTransportDead();
    for (std::thread& thread : threads)
        thread.join();
    for (size_t slot = 0; slot < deaths.size(); ++slot) {
        SCOPED_TRACE(slot);
        if (kept[slot]) {
            EXPECT_EQ(deaths[slot].load(), 1);
        } else {
            EXPECT_LE(deaths[slot].load(), 1);
        }
    }
    for (auto& recipients : keptRecipients) {
        for (AIBinder_DeathRecipient* recipient : recipients) {
            AIBinder_DeathRecipient_delete(recipient);
        }
    }
    EXPECT_FALSE(AIBinder_isAlive(remote_));
}

TEST_F(RemoteBinderTest, LastStrongReferenceReleasesTheHandleOnce) {
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(countDeath);
    int deaths = 0;
    ASSERT_EQ(AIBinder_linkToDeath(remote_, recipient, &deaths), STATUS_OK);
    Wp<RemoteBinder> weak(remote_->asRemote());
    AIBinder_incStrong(remote_);
    AIBinder_decStrong(remote_);
    EXPECT_TRUE(transport_->released.empty());
    AIBinder_decStrong(remote_);
    ASSERT_EQ(transport_->released, std::vector<uint32_t>{7});
    EXPECT_EQ(transport_->releasedBinder, weak.unsafeGet());
    EXPECT_FALSE(weak.promote()) << "a transport's table entry cannot bring it back";
    remote_ = nullptr;
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ(deaths, 0);
}

TEST_F(RemoteBinderTest, BindersInsideParcelsCrossTheSeam) {
    ASSERT_TRUE(AIBinder_associateClass(remote_, serviceClass()));
    AParcel* parcel = AParcel_create();
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, service_), STATUS_OK);
    AParcel copy;
    ASSERT_EQ(copyParcel(*parcel, &copy), STATUS_OK);
    AParcel_delete(parcel);
    AIBinder* read = nullptr;
    ASSERT_EQ(AParcel_readStrongBinder(&copy, &read), STATUS_OK);
    EXPECT_EQ(read, service_);
    AIBinder_decStrong(read);
}

TEST(DispatchTest, IdentityIsSetForTheCallAndRestoredAfter) {
    gSeen = Seen{};
    AIBinder* service = AIBinder_new(serviceClass(), nullptr);
    AParcel request;
    const std::string token = "remote.test.IService";
    ASSERT_EQ(request.writeString(token.data(), static_cast<int32_t>(token.size())), STATUS_OK);
    ASSERT_EQ(request.writeInt32(5), STATUS_OK);
    AParcel reply;
    {
        CallingIdentityScope outer(CallingIdentity{1, 2});
        EXPECT_EQ(dispatchTransaction(*service->asLocal(), 1, request, &reply, 0, kPeer),
                  STATUS_OK);
        EXPECT_EQ(gSeen.uid, kPeer.uid);
        EXPECT_EQ(AIBinder_getCallingUid(), 1u) << "the enclosing call's identity is back";
        EXPECT_EQ(AIBinder_getCallingPid(), 2);
    }
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
    // One-way: the callback writes into a scratch parcel.
    EXPECT_EQ(dispatchTransaction(*service->asLocal(), 1, request, nullptr, FLAG_ONEWAY, kPeer),
              STATUS_OK);
    EXPECT_EQ(gSeen.calls, 2);
    AIBinder_decStrong(service);
}

}  // namespace
}  // namespace binder_host
