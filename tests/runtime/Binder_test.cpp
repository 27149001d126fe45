/*
 * Checks the life of a local AIBinder from one thread: defining its class, counting references,
 * ordering, dumping, death links and calling identity. Most tests make binders of the one class
 * from testClass() and may pass a Lifecycle as the creation argument. onCreate hands that pointer
 * back as the binder's user data, and onDestroy receives it when the last strong reference goes,
 * so a test can read from its own Lifecycle what happened. Strong and weak references are released
 * separately: a weak one outlives the object and has to be deleted by itself.
 */
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "TestBinders.h"

namespace {

using orbatune::test::answerOk;
using orbatune::test::drainPipe;
using orbatune::test::dumpArgs;

// Counts the class callbacks of the binders made in a test.
struct Lifecycle {
    int created = 0;
    int destroyed = 0;
};

// The returned pointer becomes the binder's user data and comes back in onDestroy. Tests that do
// not count pass null, which is accepted.
void* onCreate(void* args) {
    auto* lifecycle = static_cast<Lifecycle*>(args);
    if (lifecycle != nullptr) ++lifecycle->created;
    return args;
}

// The Lifecycle belongs to the test and is not freed here; it has to outlive the last strong
// reference to the binder.
void onDestroy(void* userData) {
    auto* lifecycle = static_cast<Lifecycle*>(userData);
    if (lifecycle != nullptr) ++lifecycle->destroyed;
}

// Each call gives a separate class object, even for a descriptor already used; AssociateClassRules
// relies on that.
AIBinder_Class* defineClass(const char* descriptor) {
    return AIBinder_Class_define(descriptor, onCreate, onDestroy, answerOk);
}

// Keeps one class object for all tests, so that class pointers can be compared for identity.
AIBinder_Class* testClass() {
    static AIBinder_Class* clazz = defineClass("binder.test.IThing");
    return clazz;
}

TEST(BinderTest, ClassDefinition) {
    // The descriptor and the three callbacks are all required; each is left out in turn.
    EXPECT_EQ(AIBinder_Class_define(nullptr, onCreate, onDestroy, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", nullptr, onDestroy, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", onCreate, nullptr, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", onCreate, onDestroy, nullptr), nullptr);
    std::string descriptor = "binder.test.ICopied";
    AIBinder_Class* clazz = defineClass(descriptor.c_str());
    // Changing the string after the definition shows that the class holds its own copy of the
    // descriptor and not the caller's pointer.
    descriptor.assign("changed");
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), "binder.test.ICopied");
    EXPECT_EQ(AIBinder_new(nullptr, nullptr), nullptr);
}

TEST(BinderTest, StrongCountsAndOnDestroyOnce) {
    Lifecycle lifecycle;
    // A new binder comes with one strong reference owned by the caller. The count then goes 1, 2,
    // 1, 0, and onDestroy runs only at 0.
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(lifecycle.created, 1);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_incStrong(binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 0);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 1);

    // Null gives -1, which no live binder's count can be, and taking or dropping a reference on
    // null does nothing.
    EXPECT_EQ(AIBinder_debugGetRefCount(nullptr), -1);
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
}

TEST(BinderTest, WeakPromotesWhileAliveAndNotAfter) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1) << "a weak reference is not a strong one";

    // A successful promotion adds a strong reference, here from 1 to 2, and needs its own
    // decStrong.
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(promoted);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 1);

    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    // Asked twice, to see that a failed promotion leaves the weak reference usable and still gives
    // null.
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    EXPECT_EQ(lifecycle.destroyed, 1) << "a failed promotion brings nothing back";
    AIBinder_Weak_delete(weak);

    EXPECT_EQ(AIBinder_Weak_new(nullptr), nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(nullptr), nullptr);
    AIBinder_Weak_delete(nullptr);
}

TEST(BinderTest, WeakCloneNamesTheSameObjectAndPromotesLikeTheOriginal) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    AIBinder_Weak* clone = AIBinder_Weak_clone(weak);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, weak) << "a reference of its own";
    // The original goes first, so everything below depends on the clone alone.
    AIBinder_Weak_delete(weak);

    AIBinder* promoted = AIBinder_Weak_promote(clone);
    EXPECT_EQ(promoted, binder);
    AIBinder_decStrong(promoted);
    AIBinder_Weak* cloneOfClone = AIBinder_Weak_clone(clone);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 1) << "a weak reference keeps nothing alive";
    EXPECT_EQ(AIBinder_Weak_promote(clone), nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(cloneOfClone), nullptr);
    // Cloning also works once the object is dead: the result is a real weak reference, to be
    // deleted like the others, but it promotes to null.
    AIBinder_Weak* cloneAfterDeath = AIBinder_Weak_clone(clone);
    ASSERT_NE(cloneAfterDeath, nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(cloneAfterDeath), nullptr);
    AIBinder_Weak_delete(cloneAfterDeath);
    AIBinder_Weak_delete(cloneOfClone);
    AIBinder_Weak_delete(clone);

    EXPECT_EQ(AIBinder_Weak_clone(nullptr), nullptr);
}

// A sorted set of weak references, as device code keeps its listeners.
struct WeakLess {
    // std::set needs an order that does not change while an element is inside. If the death of a
    // binder altered it, lookups could miss entries that are still there.
    bool operator()(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) const {
        return AIBinder_Weak_lt(lhs, rhs);
    }
};

TEST(BinderTest, BindersAndWeakReferencesAreOrderedAlikeBeforeAndAfterDeath) {
    constexpr int kCount = 4;
    std::vector<AIBinder*> binders;
    std::vector<AIBinder_Weak*> weaks;
    std::vector<AIBinder_Weak*> clones;
    for (int i = 0; i < kCount; ++i) {
        binders.push_back(AIBinder_new(testClass(), nullptr));
        weaks.push_back(AIBinder_Weak_new(binders.back()));
        clones.push_back(AIBinder_Weak_clone(weaks.back()));
    }
    // What the order must be, and stay: the binders' order, which is strict
    // and total over distinct objects.
    std::vector<std::vector<bool>> before(kCount, std::vector<bool>(kCount));
    for (int i = 0; i < kCount; ++i) {
        for (int j = 0; j < kCount; ++j) {
            SCOPED_TRACE(testing::Message() << i << " < " << j);
            // Stored for all 16 pairs while every binder is alive, because the dead ones can no
            // longer be passed to AIBinder_lt later on.
            before[i][j] = AIBinder_lt(binders[i], binders[j]);
            if (i == j) {
                EXPECT_FALSE(before[i][j]);
            } else {
                // For two distinct binders exactly one direction is true, so there are no ties.
                EXPECT_NE(before[i][j], AIBinder_lt(binders[j], binders[i]));
            }
            EXPECT_EQ(AIBinder_Weak_lt(weaks[i], weaks[j]), before[i][j]);
            EXPECT_EQ(AIBinder_Weak_lt(clones[i], weaks[j]), before[i][j]) << "clones order alike";
        }
        // Null sorts before every binder and every weak reference.
        EXPECT_TRUE(AIBinder_lt(nullptr, binders[i]));
        EXPECT_FALSE(AIBinder_lt(binders[i], nullptr));
        EXPECT_TRUE(AIBinder_Weak_lt(nullptr, weaks[i]));
        EXPECT_FALSE(AIBinder_Weak_lt(weaks[i], nullptr));
    }
    // The set holds the same pointers as weaks and does not own them. A size of four shows that no
    // two were taken as equivalent.
    std::set<AIBinder_Weak*, WeakLess> listeners(weaks.begin(), weaks.end());
    EXPECT_EQ(listeners.size(), static_cast<size_t>(kCount));

    // Half of them die; nothing about the order changes.
    for (int i = 0; i < kCount; i += 2) {
        // Drops binders 0 and 2. The failed promotion confirms the death, and from here on those
        // two are reached only through their weak references.
        AIBinder_decStrong(binders[i]);
        ASSERT_EQ(AIBinder_Weak_promote(weaks[i]), nullptr);
    }
    for (int i = 0; i < kCount; ++i) {
        for (int j = 0; j < kCount; ++j) {
            SCOPED_TRACE(testing::Message() << i << " < " << j << " after death");
            EXPECT_EQ(AIBinder_Weak_lt(weaks[i], weaks[j]), before[i][j]);
            EXPECT_EQ(AIBinder_Weak_lt(weaks[i], clones[j]), before[i][j]);
        }
        // The set compares through WeakLess and not by pointer: a clone matches because neither it
        // nor the original is less than the other.
        EXPECT_EQ(listeners.count(clones[i]), 1u) << "a clone finds its original's entry";
    }
    for (int i = 0; i < kCount; ++i) {
        // Only binders 1 and 3 still have a strong reference here; releasing 0 or 2 again would
        // abort.
        if (i % 2 != 0) AIBinder_decStrong(binders[i]);
        AIBinder_Weak_delete(weaks[i]);
        AIBinder_Weak_delete(clones[i]);
    }
    // Two nulls are equivalent, so neither is less than the other, as a strict order requires.
    EXPECT_FALSE(AIBinder_Weak_lt(nullptr, nullptr));
    EXPECT_FALSE(AIBinder_lt(nullptr, nullptr));
}

TEST(BinderTest, UseAfterTheLastStrongReferenceAborts) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    // The weak reference keeps the memory, so the broken calls are seen.
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    AIBinder_decStrong(binder);
    // EXPECT_DEATH runs the call in a child process, so the count here stays at zero and the
    // second check starts from the same state. The anchors allow no other output around the
    // message.
    EXPECT_DEATH(AIBinder_decStrong(binder), "^AIBinder: strong count went below zero\n$");
    EXPECT_DEATH(AIBinder_incStrong(binder),
                 "^AIBinder: strong reference taken after the last one went\n$");
    AIBinder_Weak_delete(weak);
}

TEST(BinderTest, AssociateClassRules) {
    // Has the descriptor of testClass() but is a different object, so matching by name alone would
    // accept it.
    AIBinder_Class* sameDescriptor = defineClass("binder.test.IThing");
    AIBinder_Class* other = defineClass("binder.test.IOther");
    AIBinder* binder = AIBinder_new(testClass(), nullptr);

    EXPECT_TRUE(AIBinder_associateClass(binder, testClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder, sameDescriptor))
            << "a local binder is of exactly one class object";
    EXPECT_FALSE(AIBinder_associateClass(binder, other));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, testClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder, nullptr));
    // The refused attempts must leave the binder with the class it was created with.
    EXPECT_EQ(AIBinder_getClass(binder), testClass());
    EXPECT_EQ(AIBinder_getClass(nullptr), nullptr);
    AIBinder_decStrong(binder);
}

TEST(BinderTest, LocalBinderProperties) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    // This is whatever onCreate returned, which here is the creation argument itself.
    EXPECT_EQ(AIBinder_getUserData(binder), &lifecycle);
    EXPECT_EQ(AIBinder_getUserData(nullptr), nullptr);
    EXPECT_FALSE(AIBinder_isRemote(binder));
    EXPECT_TRUE(AIBinder_isAlive(binder));
    EXPECT_EQ(AIBinder_ping(binder), STATUS_OK);
    AIBinder_markVintfStability(binder);
    EXPECT_TRUE(AIBinder_isAlive(binder));
    AIBinder_decStrong(binder);
}

TEST(BinderTest, DumpRunsTheClassHook) {
    // A class of its own, because setOnDump changes the class and would reach the binders of other
    // tests if testClass() were used.
    AIBinder_Class* plain = defineClass("binder.test.IPlain");
    AIBinder* binder = AIBinder_new(plain, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"-a", "b"};
    EXPECT_EQ(AIBinder_dump(binder, fds[1], args, 2), STATUS_OK) << "no hook: nothing to say";

    // The hook is set after the binder was made and still takes effect, so it is looked up through
    // the class at the time of the dump.
    AIBinder_Class_setOnDump(plain, dumpArgs);
    EXPECT_EQ(AIBinder_dump(binder, fds[1], args, 2), STATUS_OK);
    // The first dump wrote to the same pipe, so an exact match also shows that it wrote nothing.
    // The output is small enough for the pipe to hold until it is read here.
    EXPECT_EQ(drainPipe(fds), "-a b");
    EXPECT_EQ(AIBinder_dump(nullptr, 1, nullptr, 0), STATUS_UNEXPECTED_NULL);
    AIBinder_decStrong(binder);
}

// The cookie is the test's own int, which counts the notifications.
void onDied(void* cookie) {
    ++*static_cast<int*>(cookie);
}

TEST(BinderTest, LocalBindersCannotDie) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onDied);
    ASSERT_NE(recipient, nullptr);
    int died = 0;
    // Linking to a local binder is refused, so nothing is registered and the unlink that follows
    // finds no entry.
    EXPECT_EQ(AIBinder_linkToDeath(binder, recipient, &died), STATUS_INVALID_OPERATION);
    EXPECT_EQ(AIBinder_unlinkToDeath(binder, recipient, &died), STATUS_NAME_NOT_FOUND);
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(binder);
    // Checked after the last release: destroying a local binder is not reported as a death.
    EXPECT_EQ(died, 0);
    EXPECT_EQ(AIBinder_DeathRecipient_new(nullptr), nullptr);
    AIBinder_DeathRecipient_delete(nullptr);
}

TEST(BinderTest, CallingIdentityOutsideATransactionIsOurs) {
    // With no incoming call being served on this thread, the identity is that of the process
    // itself.
    EXPECT_EQ(AIBinder_getCallingUid(), getuid());
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
    EXPECT_EQ(AIBinder_getCallingSid(), nullptr) << "the host has no security context";
}

TEST(BinderTest, RequestingTheCallersSecurityContextIsAcceptedAndGivesNone) {
    // Static, so that the lambda can set it without a capture and still convert to the plain
    // function pointer the class takes. The text tells a callback that never ran from one that saw
    // null.
    static const char* seen = "not called";
    AIBinder_Class* clazz = AIBinder_Class_define(
            "binder.test.ISid", onCreate, onDestroy,
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                seen = AIBinder_getCallingSid();
                return STATUS_OK;
            });
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    AIBinder_setRequestingSid(binder, true);
    AIBinder_setRequestingSid(nullptr, true);
    AParcel* in = nullptr;
    // The input parcel is made for this binder; AIBinder_transact then takes ownership of it, so
    // only the reply in out is deleted below.
    ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(binder, FIRST_CALL_TRANSACTION, &in, &out, 0), STATUS_OK);
    EXPECT_EQ(seen, nullptr);
    AParcel_delete(out);
    AIBinder_decStrong(binder);
}

}  // namespace
