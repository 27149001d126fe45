// The handle owners of binder_auto_utils.h: strong binder references counted
// through the runtime, status forwarding, and that every owner releases its
// handle when replaced and when it ends (run under LeakSanitizer to see the
// latter for parcels, statuses and weak references).
#include <android/binder_auto_utils.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "BinderProbe.h"

namespace {

using orbatune::test::BinderProbe;
using orbatune::test::newProbeBinder;
using testing::HasSubstr;

// Reads the runtime's strong count without taking a reference. The binder must still be held by
// someone, or there is no count left to read.
int32_t countOf(AIBinder* binder) {
    return AIBinder_debugGetRefCount(binder);
}

// The probe is declared before the holder so that it outlives the binder, whose destruction it
// counts.
TEST(SpAIBinder, TakesOverAReferenceAndReleasesItAtTheEnd) {
    BinderProbe probe;
    AIBinder* binder = newProbeBinder(&probe);
    ASSERT_NE(binder, nullptr);
    {
        ndk::SpAIBinder holder(binder);
        EXPECT_EQ(holder.get(), binder);
        // One and not two: the constructor adopts the reference that newProbeBinder returned
        // instead of adding its own.
        EXPECT_EQ(countOf(binder), 1);
    }
    EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(SpAIBinder, CopiesTakeReferencesOfTheirOwn) {
    BinderProbe probe;
    ndk::SpAIBinder first(newProbeBinder(&probe));
    AIBinder* binder = first.get();
    {
        ndk::SpAIBinder copy(first);
        EXPECT_EQ(copy.get(), binder);
        EXPECT_EQ(countOf(binder), 2);
        ndk::SpAIBinder assigned;
        // The target is empty, so this assignment only adds a reference: the count goes from 2 to
        // 3. Both extra owners end with the block, which brings it back to 1.
        assigned = first;
        EXPECT_EQ(countOf(binder), 3);
    }
    EXPECT_EQ(countOf(binder), 1);
    EXPECT_EQ(probe.destroyed.load(), 0);
}

TEST(SpAIBinder, AssignmentReleasesTheOldReference) {
    BinderProbe oldProbe;
    BinderProbe newProbe;
    ndk::SpAIBinder holder(newProbeBinder(&oldProbe));
    ndk::SpAIBinder other(newProbeBinder(&newProbe));

    holder = other;

    // holder had the only reference to the old binder, so the assignment itself destroys it,
    // before any scope ends.
    EXPECT_EQ(oldProbe.destroyed.load(), 1);
    EXPECT_EQ(holder, other);
    EXPECT_EQ(countOf(other.get()), 2);
}

TEST(SpAIBinder, SelfAssignmentChangesNothing) {
    BinderProbe probe;
    ndk::SpAIBinder holder(newProbeBinder(&probe));
    AIBinder* binder = holder.get();
    // The alias keeps both sides the same object without spelling out holder = holder, which
    // compilers can warn about.
    ndk::SpAIBinder& alias = holder;

    // The binder has a single reference here. An assignment that released the old one before
    // taking the new one would destroy the binder and leave holder dangling.
    holder = alias;
    EXPECT_EQ(holder.get(), binder);
    EXPECT_EQ(countOf(binder), 1);

    // A move that cleared its source after the transfer would empty holder, because source and
    // target are the same object.
    holder = std::move(alias);
    EXPECT_EQ(holder.get(), binder);
    EXPECT_EQ(countOf(binder), 1);
    EXPECT_EQ(probe.destroyed.load(), 0);
}

// The count stays 1 through both moves: a move passes the reference along and leaves its source
// null, so the source's destructor has nothing to release.
TEST(SpAIBinder, MovesHandTheReferenceOver) {
    BinderProbe probe;
    ndk::SpAIBinder source(newProbeBinder(&probe));
    AIBinder* binder = source.get();

    ndk::SpAIBinder moved(std::move(source));
    EXPECT_EQ(source.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.get(), binder);
    EXPECT_EQ(countOf(binder), 1);

    ndk::SpAIBinder assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.get(), binder);
    EXPECT_EQ(countOf(binder), 1);
    EXPECT_EQ(probe.destroyed.load(), 0);
}

TEST(SpAIBinder, SetReplacesAndReleaseGivesUp) {
    BinderProbe firstProbe;
    BinderProbe secondProbe;
    ndk::SpAIBinder holder;
    holder.set(nullptr);  // nothing held, nothing to release
    EXPECT_FALSE(holder);

    holder.set(newProbeBinder(&firstProbe));
    // The first binder loses its only reference here and is destroyed; the second is adopted with
    // the reference it was created with.
    holder.set(newProbeBinder(&secondProbe));
    EXPECT_EQ(firstProbe.destroyed.load(), 1);
    EXPECT_TRUE(holder);

    // release() hands out the raw pointer without lowering the count. From here the test owes the
    // runtime one AIBinder_decStrong, paid below.
    AIBinder* released = holder.release();
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(countOf(released), 1);
    EXPECT_EQ(secondProbe.destroyed.load(), 0);
    AIBinder_decStrong(released);
    EXPECT_EQ(secondProbe.destroyed.load(), 1);
}

TEST(SpAIBinder, GetRLetsACallStoreAReference) {
    BinderProbe probe;
    ndk::SpAIBinder source(newProbeBinder(&probe));
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(source.get()));

    // getR() gives the address of the holder's own pointer, so a reference stored through it
    // belongs to the holder with no further increment. The holder starts empty; a pointer already
    // in it would be overwritten.
    ndk::SpAIBinder promoted;
    *promoted.getR() = AIBinder_Weak_promote(weak.get());

    EXPECT_EQ(promoted, source);
    // source and promoted make two; the weak reference does not count as a strong one.
    EXPECT_EQ(countOf(source.get()), 2);
}

TEST(SpAIBinder, ComparesByTheHeldPointer) {
    BinderProbe firstProbe;
    BinderProbe secondProbe;
    ndk::SpAIBinder first(newProbeBinder(&firstProbe));
    ndk::SpAIBinder second(newProbeBinder(&secondProbe));
    ndk::SpAIBinder copy(first);
    ndk::SpAIBinder empty;

    EXPECT_TRUE(first == copy);
    EXPECT_FALSE(first != copy);
    EXPECT_TRUE(first != second);
    EXPECT_TRUE(empty == nullptr);
    EXPECT_TRUE(first == first.get());
    // Which of the two binders has the lower address varies from run to run, so the expected order
    // is taken from the raw pointers. As they differ, <= must agree with < and >= with >.
    const bool firstBelow = first.get() < second.get();
    EXPECT_EQ(first < second, firstBelow);
    EXPECT_EQ(first > second, !firstBelow);
    EXPECT_EQ(first <= second, firstBelow);
    EXPECT_EQ(first >= second, !firstBelow);
    EXPECT_TRUE(first <= copy);
    EXPECT_TRUE(first >= copy);
}

// The binder's destruction hook empties the holder that is releasing it: the
// holder was changed behind its back while it let the reference go.
TEST(SpAIBinderDeathTest, ChangeDuringReleaseAborts) {
    // In this style the child process starts the test binary afresh and runs only this test, so it
    // does not depend on threads or state the parent has at the time of the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
            {
                BinderProbe probe;
                ndk::SpAIBinder holder(newProbeBinder(&probe));
                probe.onDestroy = [&holder] { holder.release(); };
                holder.set(nullptr);
            },
            HasSubstr("Race detected.\n"));
}

// One way to make a status and what each getter must then answer.
struct StatusCase {
    const char* name;
    // A function and not a finished status, so each owner is built while the test runs. The
    // lambdas capture nothing and therefore convert to this plain pointer.
    ndk::ScopedAStatus (*make)();
    bool ok;
    binder_exception_t exception;
    // STATUS_OK in the rows whose exception is not EX_TRANSACTION_FAILED: an exception does not
    // show up as a transport error.
    binder_status_t status;
    // Zero unless the exception is EX_SERVICE_SPECIFIC.
    int32_t serviceSpecific;
    const char* message;
};

// Two rows mark the edges: fromStatus(STATUS_OK) is a success, not a failed transaction, and an
// owner without a handle reads as a failed transaction with STATUS_UNKNOWN_ERROR instead of as ok.
const StatusCase kStatusCases[] = {
        {"ok", [] { return ndk::ScopedAStatus::ok(); }, true, EX_NONE, STATUS_OK, 0, ""},
        {"from STATUS_OK", [] { return ndk::ScopedAStatus::fromStatus(STATUS_OK); }, true, EX_NONE,
         STATUS_OK, 0, ""},
        {"from STATUS_DEAD_OBJECT",
         [] { return ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT); }, false,
         EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, ""},
        {"from STATUS_UNKNOWN_TRANSACTION",
         [] { return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION); }, false,
         EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION, 0, ""},
        {"exception", [] { return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); },
         false, EX_ILLEGAL_ARGUMENT, STATUS_OK, 0, ""},
        {"exception with message",
         [] { return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "denied"); },
         false, EX_SECURITY, STATUS_OK, 0, "denied"},
        {"exception with string message",
         [] {
             // The temporary string is gone once this returns, so "late" can be read afterwards
             // only if the status keeps its own copy.
             return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                                     std::string("late"));
         },
         false, EX_ILLEGAL_STATE, STATUS_OK, 0, "late"},
        {"service-specific", [] { return ndk::ScopedAStatus::fromServiceSpecificError(42); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, 42, ""},
        {"service-specific with message",
         [] { return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(-7, "busy"); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, -7, "busy"},
        {"service-specific with string message",
         [] {
             // As with the exception above, the message has to survive its temporary string.
             return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(3, std::string("full"));
         },
         false, EX_SERVICE_SPECIFIC, STATUS_OK, 3, "full"},
        {"empty owner", [] { return ndk::ScopedAStatus(); }, false, EX_TRANSACTION_FAILED,
         STATUS_UNKNOWN_ERROR, 0, ""},
};

TEST(ScopedAStatus, EveryMakerThroughEveryGetter) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAStatus status = c.make();
        EXPECT_EQ(status.isOk(), c.ok);
        EXPECT_EQ(status.getExceptionCode(), c.exception);
        EXPECT_EQ(status.getStatus(), c.status);
        EXPECT_EQ(status.getServiceSpecificError(), c.serviceSpecific);
        EXPECT_STREQ(status.getMessage(), c.message);
        // The wording of the description is left open; it only has to exist, even for ok and for
        // the empty owner.
        EXPECT_FALSE(status.getDescription().empty());
    }
}

TEST(ScopedAStatus, MovedFromOwnerHoldsNothing) {
    ndk::ScopedAStatus source = ndk::ScopedAStatus::fromServiceSpecificError(9);
    ndk::ScopedAStatus target = std::move(source);
    EXPECT_EQ(source.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    // An owner without a handle is not ok, so a moved-from status cannot pass for a success.
    EXPECT_FALSE(source.isOk());       // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target.getServiceSpecificError(), 9);

    // target still holds the service-specific error 9; the assignment has to release that handle
    // and take the new one.
    target = ndk::ScopedAStatus::ok();
    EXPECT_TRUE(target.isOk());
}

// LeakSanitizer reports any handle that an owner failed to release.
TEST(ScopedAResource, OwnersReleaseWhenReplacedAndAtTheEnd) {
    ndk::ScopedAParcel parcel(AParcel_create());
    parcel.set(AParcel_create());
    parcel.set(parcel.get());  // the handle already held stays
    // Writing proves the handle survived being set to itself. Had set() deleted the old handle
    // first, this would touch a freed parcel.
    EXPECT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_OK);
    AParcel* released = parcel.release();
    EXPECT_EQ(parcel.get(), nullptr);
    // release() ended the ownership, so the test deletes the parcel itself.
    AParcel_delete(released);
    parcel.set(AParcel_create());
    // Only movedParcel may delete the handle; parcel must end up empty, or it would be deleted
    // twice.
    ndk::ScopedAParcel movedParcel = std::move(parcel);

    ndk::ScopedAStatus status(AStatus_fromServiceSpecificError(1));
    status.set(AStatus_fromExceptionCode(EX_SECURITY));
    EXPECT_EQ(status.getExceptionCode(), EX_SECURITY);

    BinderProbe probe;
    ndk::SpAIBinder binder(newProbeBinder(&probe));
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
    // Both weak references point to the same binder but are separate handles, so the first has to
    // be released although the target does not change.
    weak.set(AIBinder_Weak_new(binder.get()));

    // The recipient is not linked to any binder here, so its callback does not run; only the
    // handle's lifetime matters.
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
    EXPECT_NE(recipient.get(), nullptr);
    recipient.set(AIBinder_DeathRecipient_new([](void*) {}));

    // Owners that never held a handle must also end without trying to release one.
    ndk::ScopedAStatus empty;
    ndk::ScopedAParcel emptyParcel;
}

TEST(ScopedAIBinder_Weak, PromotesWhileTheBinderLives) {
    BinderProbe probe;
    ndk::SpAIBinder binder(newProbeBinder(&probe));
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
    AIBinder* raw = binder.get();
    {
        ndk::SpAIBinder promoted = weak.promote();
        EXPECT_EQ(promoted.get(), raw);
        EXPECT_EQ(countOf(raw), 2);
    }
    // The last strong reference goes. The weak one does not keep the binder alive, so it is
    // destroyed now and later promotions give null.
    binder.set(nullptr);
    EXPECT_EQ(probe.destroyed.load(), 1);
    EXPECT_EQ(weak.promote().get(), nullptr);
    EXPECT_EQ(ndk::ScopedAIBinder_Weak().promote().get(), nullptr);
}

// F_GETFD fails on a closed descriptor. The answer holds only until the number is reused, so the
// tests ask before opening anything else.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(ScopedFileDescriptor, ClosesWhenReplacedAndAtTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int readEnd = fds[0];
    const int writeEnd = fds[1];
    {
        ndk::ScopedFileDescriptor owner(readEnd);
        // One owner gets both ends in turn: taking the write end closes the read end, and the end
        // of the block closes the write end.
        owner.set(writeEnd);
        EXPECT_FALSE(isOpen(readEnd));
        EXPECT_TRUE(isOpen(writeEnd));
    }
    EXPECT_FALSE(isOpen(writeEnd));
}

TEST(ScopedFileDescriptor, ReleaseKeepsItOpenAndDupMakesAnother) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ndk::ScopedFileDescriptor writeOwner(fds[1]);
    int kept = -1;
    {
        ndk::ScopedFileDescriptor owner(fds[0]);
        ndk::ScopedFileDescriptor copy = owner.dup();
        ASSERT_GE(copy.get(), 0);
        EXPECT_NE(copy.get(), owner.get());
        // After the release the block's end closes only the duplicate. kept stays open under its
        // original number, and the test has to close it.
        kept = owner.release();
        EXPECT_EQ(owner.get(), -1);
    }
    EXPECT_TRUE(isOpen(kept));
    EXPECT_EQ(close(kept), 0);
    // An owner with no descriptor duplicates to another empty one, marked by -1.
    EXPECT_EQ(ndk::ScopedFileDescriptor().dup().get(), -1);
}

}  // namespace
