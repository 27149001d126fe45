// The interface library and its helpers when memory runs out: this program
// replaces the global operator new (FailingAllocator.h) so that, while a
// test arms it on its own thread, the Nth allocation fails. Each test runs its operation once for
// every N until a run passes without a failure, so every allocation on the
// path fails once; none may throw, end the process or leave an object with
// two live binders.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

#include "FailingAllocator.h"
#include "TarvoTestDoubles.h"

namespace orbatune::test {
namespace {

// The operation is run armed and must make no gtest assertion; `check`
// runs disarmed after it, told whether an allocation failed. Stops at the
// first run in which none did.
void failEachAllocationOnce(const std::function<void()>& operation,
                            const std::function<void(bool failed)>& check) {
    constexpr long kMostAllocations = 10000;
    for (long n = 1; n <= kMostAllocations; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        bool threw = false;
        armAllocationFailure(n);
        try {
            operation();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = disarmAllocationFailure();
        EXPECT_FALSE(threw) << "bad_alloc left the library";
        check(failed);
        if (!failed) return;
    }
    ADD_FAILURE() << "still failing after " << kMostAllocations << " allocations";
}

TEST(InterfaceOutOfMemory, MakeGivesAnObjectOrNothing) {
    // A class whose constructor allocates nothing: what fails is make's own.
    std::shared_ptr<ITarvoAidlInterfaceDefault> made;
    failEachAllocationOnce([&] { made = SharedRefBase::make<ITarvoAidlInterfaceDefault>(); },
                           [&](bool failed) {
                               if (!failed) {
                                   EXPECT_NE(made, nullptr);
                               }
                               if (made != nullptr) {
                                   EXPECT_EQ(made->ref(), made);
                               }
                               made.reset();
                           });
}

class InterfaceOutOfMemoryRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        service = SharedRefBase::make<RecordingService>();
        remote = SpAIBinder(ABinderHost_newLoopbackProxy(service->asBinder().get()));
        ASSERT_NE(remote.get(), nullptr);
        // The first lookup asks the remote side for its descriptor; a
        // failure there is a binder of no known interface, which the
        // runtime's C API cannot tell apart. Asked here, it is settled.
        ASSERT_NE(ITarvoAidlInterface::fromBinder(remote), nullptr);
    }

    std::shared_ptr<RecordingService> service;
    SpAIBinder remote;
};

TEST_F(InterfaceOutOfMemoryRemote, FromBinderGivesAProxyOrNothing) {
    std::shared_ptr<ITarvoAidlInterface> proxy;
    failEachAllocationOnce([&] { proxy = ITarvoAidlInterface::fromBinder(remote); },
                           [&](bool failed) {
                               if (!failed) {
                                   ASSERT_NE(proxy, nullptr);
                               }
                               if (proxy != nullptr) {
                                   EXPECT_TRUE(proxy->isRemote());
                                   EXPECT_EQ(proxy->asBinder(), remote);
                               }
                               proxy.reset();
                           });
}

TEST_F(InterfaceOutOfMemoryRemote, ReadFromParcelGivesAProxyOrNoMemory) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), remote.get()), STATUS_OK);
    const std::shared_ptr<ITarvoAidlInterface> before =
            SharedRefBase::make<ITarvoAidlInterfaceDefault>();
    std::shared_ptr<ITarvoAidlInterface> read;
    binder_status_t rc = STATUS_OK;
    failEachAllocationOnce(
            [&] {
                read = before;
                rc = AParcel_setDataPosition(parcel.get(), 0);
                if (rc == STATUS_OK) rc = ITarvoAidlInterface::readFromParcel(parcel.get(), &read);
            },
            [&](bool failed) {
                if (!failed) {
                    EXPECT_EQ(rc, STATUS_OK);
                }
                if (rc == STATUS_OK) {
                    ASSERT_NE(read, nullptr);
                    EXPECT_NE(read, before);
                    EXPECT_EQ(read->asBinder(), remote);
                } else {
                    EXPECT_EQ(rc, STATUS_NO_MEMORY);
                    EXPECT_EQ(read, before) << "a failed read leaves the pointer alone";
                }
                read.reset();
            });
}

// What asBinder must give, armed or not: the object's one live binder,
// whose user data reaches the object, or nothing.
void expectOneBinderReachingTheObject(const std::shared_ptr<RecordingService>& service,
                                      const SpAIBinder& given) {
    SpAIBinder binder = given;
    if (binder.get() == nullptr) {
        // Nothing was cached: the next call makes the binder afresh.
        binder = service->asBinder();
        ASSERT_NE(binder.get(), nullptr);
    }
    EXPECT_NE(AIBinder_getUserData(binder.get()), nullptr);
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(binder), service);
    EXPECT_EQ(service->asBinder(), binder) << "a second live binder for one object";
}

TEST(InterfaceOutOfMemory, AsBinderGivesTheOneBinderOrNothing) {
    std::shared_ptr<RecordingService> service = SharedRefBase::make<RecordingService>();
    SpAIBinder binder;
    failEachAllocationOnce([&] { binder = service->asBinder(); },
                           [&](bool failed) {
                               if (!failed) {
                                   EXPECT_NE(binder.get(), nullptr);
                               }
                               expectOneBinderReachingTheObject(service, binder);
                               binder = SpAIBinder();
                               service = SharedRefBase::make<RecordingService>();
                           });
}

TEST(InterfaceOutOfMemory, AsBinderBeforeTheFirstRefGivesABinderOwningTheObjectOrNothing) {
    // Made with new, so that the binder's creation hook takes the first
    // reference: the allocation the process used to end on.
    bool destroyed = false;
    auto makeUnowned = [&] {
        RecordingService* made = new RecordingService();
        made->onDestroy = [&](RecordingService*) { destroyed = true; };
        destroyed = false;
        return made;
    };
    RecordingService* service = makeUnowned();
    SpAIBinder binder;
    failEachAllocationOnce([&] { binder = service->asBinder(); },
                           [&](bool failed) {
                               if (destroyed) {
                                   // The binder it could not cache was its only owner.
                                   EXPECT_TRUE(failed);
                                   EXPECT_EQ(binder.get(), nullptr);
                               } else {
                                   if (!failed) {
                                       EXPECT_NE(binder.get(), nullptr);
                                   }
                                   // Owned by the binder, or by nobody yet: ref() tries
                                   // again and owns it from here.
                                   std::shared_ptr<RecordingService> owner =
                                           service->ref<RecordingService>();
                                   ASSERT_NE(owner, nullptr);
                                   expectOneBinderReachingTheObject(owner, binder);
                                   binder = SpAIBinder();
                                   owner.reset();
                                   EXPECT_TRUE(destroyed);
                               }
                               service = makeUnowned();
                           });
    // The last one made is owned by nobody; its first owner lets it go.
    (void)service->ref();
}

TEST(InterfaceOutOfMemory, WriteToParcelWritesTheBinderOrNoMemory) {
    std::shared_ptr<RecordingService> service = SharedRefBase::make<RecordingService>();
    ScopedAParcel parcel(AParcel_create());
    binder_status_t rc = STATUS_OK;
    failEachAllocationOnce(
            [&] { rc = ITarvoAidlInterface::writeToParcel(parcel.get(), service); },
            [&](bool failed) {
                if (!failed) {
                    EXPECT_EQ(rc, STATUS_OK);
                }
                if (rc == STATUS_OK) {
                    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
                    SpAIBinder written;
                    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), written.getR()), STATUS_OK);
                    ASSERT_NE(written.get(), nullptr) << "a service is never sent as null";
                    expectOneBinderReachingTheObject(service, written);
                } else {
                    EXPECT_EQ(rc, STATUS_NO_MEMORY);
                }
                service = SharedRefBase::make<RecordingService>();
                parcel = ScopedAParcel(AParcel_create());
            });
}

TEST(InterfaceOutOfMemory, DefaultImplementationStillTravelsAsNull) {
    const std::shared_ptr<ITarvoAidlInterface> fallback =
            SharedRefBase::make<ITarvoAidlInterfaceDefault>();
    ScopedAParcel parcel(AParcel_create());
    binder_status_t rc = STATUS_OK;
    failEachAllocationOnce([&] { rc = ITarvoAidlInterface::writeToParcel(parcel.get(), fallback); },
                           [&](bool failed) {
                               if (!failed) {
                                   EXPECT_EQ(rc, STATUS_OK);
                               }
                               if (rc == STATUS_OK) {
                                   ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
                                   SpAIBinder written;
                                   ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), written.getR()),
                                             STATUS_OK);
                                   EXPECT_EQ(written.get(), nullptr);
                               } else {
                                   EXPECT_EQ(rc, STATUS_NO_MEMORY);
                               }
                               parcel = ScopedAParcel(AParcel_create());
                           });
}

}  // namespace
}  // namespace orbatune::test
