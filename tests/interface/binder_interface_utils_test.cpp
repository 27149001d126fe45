// The object helpers of binder_interface_utils.h: shared self-ownership and
// its fatal checks, the binder class callbacks of ICInterfaceData, the stub
// base's one cached binder and the proxy base's held binder.
#include <android/binder_interface_utils.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_host.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "BinderProbe.h"

namespace {

using orbatune::test::BinderProbe;
using orbatune::test::newProbeBinder;
using testing::HasSubstr;

// The death tests append a newline and look for the result anywhere in stderr, so text before the
// message does not matter, but the message must end the line.
constexpr const char kNoRef[] = "SharedRefBase: no ref created during lifetime";
constexpr const char kDoubleOwned[] =
        "SharedRefBase: destructed but still able to lock weak_ptr. Is this object double-owned?";

// Counts its destructions.
class Tracked : public ndk::SharedRefBase {
  public:
    // Null means no counting, which suits the death tests, where the process ends before a count
    // could be read.
    explicit Tracked(std::atomic<int>* destroyed = nullptr) : destroyed(destroyed) {}
    ~Tracked() override {
        if (destroyed != nullptr) destroyed->fetch_add(1);
    }

  private:
    // Not owned; the counter has to outlive the object, so the tests declare it first.
    std::atomic<int>* destroyed;
};

// Notes whether ref() still gave an owner while it was being destroyed.
class RefInDestructor : public ndk::SharedRefBase {
  public:
    explicit RefInDestructor(bool* refWorked) : refWorked(refWorked) {}
    // The last shared_ptr is already gone when this runs, so ref() has no owner left to share and
    // must come back empty rather than start a second ownership.
    ~RefInDestructor() override { *refWorked = ref() != nullptr; }

  private:
    bool* refWorked;
};

TEST(SharedRefBase, MakeGivesTheOneOwnerAndRefSharesIt) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<Tracked> made = ndk::SharedRefBase::make<Tracked>(&destroyed);
    ASSERT_NE(made, nullptr);
    // The object's reference to itself is weak and does not count, otherwise it could never reach
    // zero.
    EXPECT_EQ(made.use_count(), 1);

    std::shared_ptr<ndk::SharedRefBase> base = made->ref();
    std::shared_ptr<Tracked> typed = made->ref<Tracked>();
    const Tracked& constObject = *made;
    // Goes through the const form of ref(), which yields a pointer to const but shares the same
    // owner.
    std::shared_ptr<const Tracked> constTyped = constObject.ref<Tracked>();
    EXPECT_EQ(base.get(), made.get());
    EXPECT_EQ(typed.get(), made.get());
    EXPECT_EQ(constTyped.get(), made.get());
    // made, base, typed and constTyped.
    EXPECT_EQ(made.use_count(), 4);

    // The first owner goes first, to show that the later ones are full owners: the object lives
    // until the fourth, constTyped, is reset.
    made.reset();
    base.reset();
    typed.reset();
    EXPECT_EQ(destroyed.load(), 0);
    constTyped.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(SharedRefBase, FirstRefOfAPlainNewMakesTheOwner) {
    std::atomic<int> destroyed{0};
    // Nobody owns the object yet. The first ref() below creates the shared_ptr that will delete
    // it, so the test must not.
    Tracked* raw = new Tracked(&destroyed);
    std::shared_ptr<Tracked> first = raw->ref<Tracked>();
    EXPECT_EQ(first.use_count(), 1);
    std::shared_ptr<Tracked> second = raw->ref<Tracked>();
    // A count of 2 shows one shared owner. Two separate owners would each show 1 and would each
    // delete the object.
    EXPECT_EQ(first.use_count(), 2);
    first.reset();
    second.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(SharedRefBase, RefIsEmptyOnceDestructionBegan) {
    // Starts true so that the false expected below can only have been written by the destructor.
    bool refWorked = true;
    // The temporary is the only owner, so reset() runs the destructor before this statement ends.
    ndk::SharedRefBase::make<RefInDestructor>(&refWorked).reset();
    EXPECT_FALSE(refWorked);
}

// The first ref runs once: concurrent first calls all share one owner.
TEST(SharedRefBase, ConcurrentFirstRefsShareOneOwner) {
    constexpr int kThreads = 8;
    std::atomic<int> destroyed{0};
    Tracked* raw = new Tracked(&destroyed);
    // The threads spin on this until all have been started, so that their first calls overlap as
    // far as possible.
    std::atomic<bool> go{false};
    // Sized in advance: each thread writes only its own element, so no lock is needed and nothing
    // is reallocated under them.
    std::vector<std::shared_ptr<Tracked>> refs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            refs[i] = raw->ref<Tracked>();
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    for (const std::shared_ptr<Tracked>& ref : refs) {
        EXPECT_EQ(ref.get(), raw);
        // Equal pointers alone would not rule out separate owners. owner_before compares the
        // ownership itself, and when neither side comes before the other, both share one.
        EXPECT_FALSE(ref.owner_before(refs[0]) || refs[0].owner_before(ref));
    }
    // One count for each of the 8 threads; the raw pointer adds none.
    EXPECT_EQ(refs[0].use_count(), kThreads);
    refs.clear();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(SharedRefBase, MakeForwardsConstructorArguments) {
    class Holder : public ndk::SharedRefBase {
      public:
        // The two parameters need exact forwarding: the unique_ptr can only be moved, and the
        // reference must reach the caller's own variable. Writing 42 through it shows that no copy
        // was made on the way.
        Holder(std::unique_ptr<int> value, int& seen) { seen = *value; }
    };
    int seen = 0;
    EXPECT_NE(ndk::SharedRefBase::make<Holder>(std::make_unique<int>(42), seen), nullptr);
    EXPECT_EQ(seen, 42);
}

TEST(SharedRefBaseDeathTest, DestroyedWithoutRefAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No ref() ever gave this object a shared owner, which its destructor takes as fatal.
    EXPECT_DEATH(delete new Tracked(), HasSubstr(std::string(kNoRef) + "\n"));
    // An object on the stack ends the same way when its scope closes, since it never had a shared
    // owner either.
    EXPECT_DEATH({ Tracked onStack; }, HasSubstr(std::string(kNoRef) + "\n"));
}

TEST(SharedRefBaseDeathTest, DestroyedWhileStillSharedAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // owner still counts as an owner while delete runs, so the destructor finds its weak reference
    // lockable and aborts, before owner could delete the object a second time.
    EXPECT_DEATH(
            {
                std::shared_ptr<Tracked> owner = ndk::SharedRefBase::make<Tracked>();
                delete owner.get();
            },
            HasSubstr(std::string(kDoubleOwned) + "\n"));
}

// A minimal interface for the stub and proxy bases.
class ITestInterface : public ndk::ICInterface {
  public:
    virtual int32_t answer() = 0;
};

// The ICInterface defaults, for an object that overrides neither.
class PlainObject : public ITestInterface {
  public:
    // The counter is optional, as in Tracked, and has to outlive the object.
    explicit PlainObject(std::atomic<int>* destroyed = nullptr) : destroyed(destroyed) {}
    ~PlainObject() override {
        if (destroyed != nullptr) destroyed->fetch_add(1);
    }
    // The object makes no binder of its own. Tests that need one pass the object to AIBinder_new
    // themselves, with the class from objectClass().
    ndk::SpAIBinder asBinder() override { return ndk::SpAIBinder(); }
    bool isRemote() override { return false; }
    int32_t answer() override { return 0; }

  private:
    std::atomic<int>* destroyed;
};

// Records what its dump and handleShellCommand received.
class RecordingObject : public PlainObject {
  public:
    using PlainObject::PlainObject;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        seenFd = fd;
        // Keeps the pointer and copies nothing, so a test can check that the very same array
        // arrived. It is valid only as long as the caller's array.
        seenArgs = args;
        seenCount = numArgs;
        return kDumpResult;
    }
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override {
        // One field takes in all three descriptors: 10, 20 and 30 are seen as 60.
        seenFd = in + out + err;
        seenArgs = argv;
        seenCount = argc;
        return kShellResult;
    }

    // Two errors that differ from each other and from the default STATUS_OK, so the result alone
    // tells which override answered.
    static constexpr binder_status_t kDumpResult = STATUS_PERMISSION_DENIED;
    static constexpr binder_status_t kShellResult = STATUS_NAME_NOT_FOUND;
    int seenFd = -1;
    const char** seenArgs = nullptr;
    uint32_t seenCount = 0;
};

// The transaction callback of the classes below. Every code is unknown to it, as these tests are
// about the other hooks.
binder_status_t refuseAll(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// Local binders whose user data is an ICInterfaceData, with the dump and
// shell-command hooks reaching the object.
AIBinder_Class* objectClass() {
    // Defined once, at the first call. The language makes concurrent first calls wait for it, and
    // all callers get the same class.
    static AIBinder_Class* const clazz =
            ndk::ICInterface::defineClass("orbatune.test.ITestInterface", refuseAll);
    return clazz;
}

TEST(ICInterface, DumpAndShellCommandDoNothingByDefault) {
    std::shared_ptr<PlainObject> object = ndk::SharedRefBase::make<PlainObject>();
    const char* args[] = {"a"};
    // The base answers success although it does nothing with the arguments.
    EXPECT_EQ(object->dump(1, args, 1), STATUS_OK);
    EXPECT_EQ(object->handleShellCommand(0, 1, 2, args, 1), STATUS_OK);
}

TEST(ICInterfaceData, OnCreateTakesTheFirstReference) {
    std::atomic<int> destroyed{0};
    // Deliberately without an owner: onCreate has to make the first one, as the count of 1 below
    // shows.
    PlainObject* object = new PlainObject(&destroyed);

    void* userData = ndk::ICInterface::ICInterfaceData::onCreate(object);
    ASSERT_NE(userData, nullptr);
    // The user data is the record that holds the strong reference, not the object itself.
    auto* record = static_cast<ndk::ICInterface::ICInterfaceData*>(userData);
    EXPECT_EQ(record->interface.get(), object);
    EXPECT_EQ(record->interface.use_count(), 1);

    // Frees the record, and with it the last reference, so the object is destroyed too. The test
    // must not delete it.
    ndk::ICInterface::ICInterfaceData::onDestroy(userData);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ICInterfaceData, OnCreateSharesAnExistingOwner) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<PlainObject> object = ndk::SharedRefBase::make<PlainObject>(&destroyed);

    void* userData = ndk::ICInterface::ICInterfaceData::onCreate(object.get());
    // The test's pointer and the record's. A record that started a second ownership would leave
    // this count at 1.
    EXPECT_EQ(object.use_count(), 2);
    ndk::ICInterface::ICInterfaceData::onDestroy(userData);
    EXPECT_EQ(object.use_count(), 1);
    EXPECT_EQ(destroyed.load(), 0);

    // A binder may have no user data, so the hook has to accept null.
    ndk::ICInterface::ICInterfaceData::onDestroy(nullptr);
}

// The binder owns the object through its user data: the object outlives
// every other owner for as long as the binder lives.
TEST(ICInterfaceData, BinderKeepsTheObjectAlive) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<PlainObject> object = ndk::SharedRefBase::make<PlainObject>(&destroyed);
    // AIBinder_new passes its argument on as void*, which drops the type; the cast makes sure it
    // is the address of the ICInterface part.
    ndk::SpAIBinder binder(
            AIBinder_new(objectClass(), static_cast<ndk::ICInterface*>(object.get())));
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(ndk::ICInterface::asInterface(binder.get()), object);

    object.reset();
    EXPECT_EQ(destroyed.load(), 0);
    // The chain unwinds from the binder: its last strong reference goes, the destruction hook
    // frees the record, and the record lets go of the object.
    binder.set(nullptr);
    EXPECT_EQ(destroyed.load(), 1);
}

// User data for the binders that must answer STATUS_DEAD_OBJECT.
void* noUserData(void*) {
    return nullptr;
}
void* emptyRecord(void*) {
    // Allocated with new because onDestroy, the destruction hook of the class that uses this,
    // frees it. Its interface pointer stays empty.
    return new ndk::ICInterface::ICInterfaceData();
}

TEST(ICInterfaceData, DumpAndShellCommandNeedAnObject) {
    // Classes live as long as the process; the statics keep them reachable.
    static AIBinder_Class* const withoutUserData =
            AIBinder_Class_define("orbatune.test.NoUserData", noUserData,
                                  ndk::ICInterface::ICInterfaceData::onDestroy, refuseAll);
    static AIBinder_Class* const withEmptyRecord =
            AIBinder_Class_define("orbatune.test.EmptyRecord", emptyRecord,
                                  ndk::ICInterface::ICInterfaceData::onDestroy, refuseAll);
    ASSERT_NE(withoutUserData, nullptr);
    ASSERT_NE(withEmptyRecord, nullptr);
    // Both creation hooks ignore their argument, so null will do.
    ndk::SpAIBinder bare(AIBinder_new(withoutUserData, nullptr));
    ndk::SpAIBinder empty(AIBinder_new(withEmptyRecord, nullptr));
    ASSERT_NE(bare.get(), nullptr);
    ASSERT_NE(empty.get(), nullptr);

    struct Case {
        const char* name;
        AIBinder* binder;
    };
    // The three places where the way from binder to object can break off: no binder, no record,
    // and a record that holds nothing. Each must answer an error without following a null pointer.
    const Case cases[] = {{"null binder", nullptr},
                          {"no user data", bare.get()},
                          {"record without object", empty.get()}};
    const char* args[] = {"x"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ndk::ICInterface::ICInterfaceData::onDump(c.binder, 1, args, 1),
                  STATUS_DEAD_OBJECT);
        EXPECT_EQ(ndk::ICInterface::ICInterfaceData::handleShellCommand(c.binder, 0, 1, 2, args, 1),
                  STATUS_DEAD_OBJECT);
    }
}

TEST(ICInterfaceData, DumpAndShellCommandReachTheObject) {
    std::shared_ptr<RecordingObject> object = ndk::SharedRefBase::make<RecordingObject>();
    ndk::SpAIBinder binder(
            AIBinder_new(objectClass(), static_cast<ndk::ICInterface*>(object.get())));
    ASSERT_NE(binder.get(), nullptr);
    const char* args[] = {"--verbose", "all"};

    EXPECT_EQ(ndk::ICInterface::ICInterfaceData::onDump(binder.get(), 7, args, 2),
              RecordingObject::kDumpResult);
    EXPECT_EQ(object->seenFd, 7);
    // Compares addresses: the array is handed through, not copied.
    EXPECT_EQ(object->seenArgs, args);
    EXPECT_EQ(object->seenCount, 2u);

    // The count given is 1 although the array has two entries, so the object must see the caller's
    // number. The result is the shell command's own, not the dump's.
    EXPECT_EQ(ndk::ICInterface::ICInterfaceData::handleShellCommand(binder.get(), 10, 20, 30, args,
                                                                    1),
              RecordingObject::kShellResult);
    EXPECT_EQ(object->seenFd, 60);
    EXPECT_EQ(object->seenCount, 1u);

    // defineClass installed the hook, so the platform's dump gets there too.
    object->seenFd = -1;
    // Goes through the runtime this time and not straight to onDump. seenFd was reset first, so
    // the 5 must come from this call.
    EXPECT_EQ(AIBinder_dump(binder.get(), 5, args, 2), RecordingObject::kDumpResult);
    EXPECT_EQ(object->seenFd, 5);
}

// A service object: each createBinder makes a new binder of objectClass.
class TestService : public ndk::BnCInterface<ITestInterface> {
  public:
    int32_t answer() override { return 1; }
    // Counts attempts and not binders: it also rises when makeNone leaves the result empty.
    std::atomic<int> created{0};
    bool makeNone = false;

  protected:
    // asBinder() calls this when it has no living binder to hand out, so the count shows how often
    // the cache could not answer.
    ndk::SpAIBinder createBinder() override {
        created.fetch_add(1);
        if (makeNone) return ndk::SpAIBinder();
        // The class's creation hook takes a strong reference to this service, so the new binder
        // keeps it alive.
        return ndk::SpAIBinder(AIBinder_new(objectClass(), static_cast<ndk::ICInterface*>(this)));
    }
};

TEST(BnCInterface, SameBinderWhileItIsHeld) {
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();

    ndk::SpAIBinder first = service->asBinder();
    ndk::SpAIBinder second = service->asBinder();

    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first, second);
    // The second asBinder() found the first binder still alive and made no new one.
    EXPECT_EQ(service->created.load(), 1);
    // The cache is weak: the two holders are the only strong references.
    EXPECT_EQ(AIBinder_debugGetRefCount(first.get()), 2);
    EXPECT_EQ(ndk::ICInterface::asInterface(first.get()), service);
}

TEST(BnCInterface, NewBinderOnceTheLastHolderLetGo) {
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();
    // The temporary from asBinder() is the only strong holder and ends with this statement. The
    // binder is then gone, and only the weak reference remains to show it.
    ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(service->asBinder().get()));
    EXPECT_EQ(firstWeak.promote().get(), nullptr);

    ndk::SpAIBinder renewed = service->asBinder();
    ASSERT_NE(renewed.get(), nullptr);
    EXPECT_EQ(service->created.load(), 2);
    // renewed keeps the second binder alive, so this call finds it in the cache and the count
    // stays at 2.
    EXPECT_EQ(service->asBinder(), renewed);
    EXPECT_EQ(service->created.load(), 2);
}

TEST(BnCInterface, BinderKeepsTheServiceAlive) {
    std::atomic<int> destroyed{0};
    class CountedService : public TestService {
      public:
        explicit CountedService(std::atomic<int>* destroyed) : destroyed(destroyed) {}
        ~CountedService() override { destroyed->fetch_add(1); }

      private:
        std::atomic<int>* destroyed;
    };
    std::shared_ptr<CountedService> service = ndk::SharedRefBase::make<CountedService>(&destroyed);
    // The binder holds the service strongly, while the service remembers the binder only weakly.
    // Two strong references would form a cycle, and neither would ever be freed.
    ndk::SpAIBinder binder = service->asBinder();

    service.reset();
    EXPECT_EQ(destroyed.load(), 0);
    binder.set(nullptr);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(BnCInterface, ConcurrentFirstCallsGetOneBinder) {
    constexpr int kThreads = 8;
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();
    std::atomic<bool> go{false};
    // One slot for each thread, sized before they start, so they write without a lock.
    std::vector<ndk::SpAIBinder> binders(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            binders[i] = service->asBinder();
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    // Looking in the cache and filling it must be one step. Otherwise two threads could both find
    // it empty and each make a binder.
    EXPECT_EQ(service->created.load(), 1);
    ASSERT_NE(binders[0].get(), nullptr);
    for (const ndk::SpAIBinder& binder : binders)
        EXPECT_EQ(binder, binders[0]);
    // One reference for each of the 8 slots; the cache adds no strong one.
    EXPECT_EQ(AIBinder_debugGetRefCount(binders[0].get()), kThreads);
}

// Nothing is cached from an empty result: the next call tries again.
TEST(BnCInterface, EmptyWhenCreateBinderMakesNone) {
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();
    service->makeNone = true;
    EXPECT_EQ(service->asBinder().get(), nullptr);
    EXPECT_EQ(service->asBinder().get(), nullptr);
    // One attempt for each call: the first failure is not remembered as an answer.
    EXPECT_EQ(service->created.load(), 2);
}

TEST(BnCInterface, LocalObjectAnswers) {
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();
    // The stub base answers for an object in this process, so it is local without asking any
    // binder.
    EXPECT_FALSE(service->isRemote());
    const char* args[] = {"a"};
    EXPECT_EQ(service->dump(1, args, 1), STATUS_OK);
    EXPECT_EQ(service->handleShellCommand(0, 1, 2, args, 1), STATUS_OK);
    // Ends without a binder ever made: the empty cache is released harmlessly.
}

// Inherits the constructor that takes the binder to hold. Everything but answer() comes from the
// proxy base.
class TestProxy : public ndk::BpCInterface<ITestInterface> {
  public:
    using BpCInterface::BpCInterface;
    int32_t answer() override { return 2; }
};

TEST(BpCInterface, HoldsAReferenceOfItsOwn) {
    BinderProbe probe;
    ndk::SpAIBinder binder(newProbeBinder(&probe));
    std::shared_ptr<TestProxy> proxy = ndk::SharedRefBase::make<TestProxy>(binder);
    // The test's own reference and the proxy's. The proxy takes one of its own, so either side may
    // let go first.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    {
        ndk::SpAIBinder fromProxy = proxy->asBinder();
        EXPECT_EQ(fromProxy, binder);
        // asBinder() returns an owner with its own reference, which ends with this block.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 3);
    }
    // The probe's binder lives in this process, so even a proxy on it is not remote.
    EXPECT_FALSE(proxy->isRemote());

    proxy.reset();
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    binder.set(nullptr);
    EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(BpCInterface, DumpGoesToTheHeldBinderUnchanged) {
    BinderProbe probe;
    // An error the default dump would not give, so getting it back shows that the probe's binder
    // answered.
    probe.dumpResult = STATUS_BAD_TYPE;
    ndk::SpAIBinder binder(newProbeBinder(&probe));
    std::shared_ptr<TestProxy> proxy = ndk::SharedRefBase::make<TestProxy>(binder);
    const char* args[] = {"one", "two", "three"};

    EXPECT_EQ(proxy->dump(9, args, 3), STATUS_BAD_TYPE);

    EXPECT_EQ(probe.dumpCalls, 1);
    EXPECT_EQ(probe.dumpFd, 9);
    EXPECT_EQ(probe.dumpArgs, args);
    EXPECT_EQ(probe.dumpNumArgs, 3u);
    // Still the test and the proxy: forwarding the dump must leave no extra reference behind.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
}

TEST(BpCInterface, RemoteWhenTheBinderIsRemote) {
    std::shared_ptr<TestService> service = ndk::SharedRefBase::make<TestService>();
    ndk::SpAIBinder local = service->asBinder();
    // Gives a binder that counts as remote although its target is in this process, so the test
    // needs no second one.
    ndk::SpAIBinder remote(ABinderHost_newLoopbackProxy(local.get()));
    ASSERT_NE(remote.get(), nullptr);

    EXPECT_TRUE(ndk::SharedRefBase::make<TestProxy>(remote)->isRemote());
    // The same proxy class on the local binder says no, so the answer depends on the held binder
    // and not on being a proxy.
    EXPECT_FALSE(ndk::SharedRefBase::make<TestProxy>(local)->isRemote());
}

}  // namespace
