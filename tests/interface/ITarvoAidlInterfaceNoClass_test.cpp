// A process in which the binder class of the interface cannot be defined:
// this program's own AIBinder_Class_define refuses the interface's
// descriptor, as an exhausted runtime would, while the library loads.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "TarvoTestDoubles.h"

namespace {

std::atomic<int> refusedDefinitions{0};
std::atomic<int> hooksInstalled{0};
// What hash held when the library asked for its class. A plain array: the
// library's initialisers run before this program's own.
char hashAtDefinition[64] = {};

template <typename Function>
Function realFunction(const char* name, const char* version) {
    return reinterpret_cast<Function>(dlvsym(RTLD_NEXT, name, version));
}

}  // namespace

// These definitions take the place of the runtime's for every library of
// the process, the interface library included.
extern "C" __attribute__((visibility("default"))) AIBinder_Class* AIBinder_Class_define(
        const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
        AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor != nullptr &&
        std::strcmp(interfaceDescriptor, "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface") ==
                0) {
        refusedDefinitions.fetch_add(1);
        const std::string& hash =
                aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface::hash;
        std::strncpy(hashAtDefinition, hash.c_str(), sizeof(hashAtDefinition) - 1);
        return nullptr;
    }
    using Define = AIBinder_Class* (*)(const char*, AIBinder_Class_onCreate,
                                       AIBinder_Class_onDestroy, AIBinder_Class_onTransact);
    static const Define real = realFunction<Define>("AIBinder_Class_define", "LIBBINDER_NDK");
    return real(interfaceDescriptor, onCreate, onDestroy, onTransact);
}

extern "C" __attribute__((visibility("default"))) void AIBinder_Class_setOnDump(
        AIBinder_Class* clazz, AIBinder_onDump onDump) {
    hooksInstalled.fetch_add(1);
    using SetOnDump = void (*)(AIBinder_Class*, AIBinder_onDump);
    static const SetOnDump real =
            realFunction<SetOnDump>("AIBinder_Class_setOnDump", "LIBBINDER_NDK");
    real(clazz, onDump);
}

extern "C" __attribute__((visibility("default"))) void AIBinder_Class_setHandleShellCommand(
        AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand) {
    hooksInstalled.fetch_add(1);
    using SetHandleShellCommand = void (*)(AIBinder_Class*, AIBinder_handleShellCommand);
    static const SetHandleShellCommand real = realFunction<SetHandleShellCommand>(
            "AIBinder_Class_setHandleShellCommand", "LIBBINDER_NDK30");
    real(clazz, handleShellCommand);
}

namespace orbatune::test {
namespace {

TEST(InterfaceWithoutClass, LoadingRefusedTheClassAndInstalledNoHook) {
    EXPECT_EQ(refusedDefinitions.load(), 1);
    EXPECT_EQ(hooksInstalled.load(), 0);
    // The hash is set before the class is asked for.
    EXPECT_EQ(std::string(hashAtDefinition), ITarvoAidlInterface::hash);
}

TEST(InterfaceWithoutClass, ServiceHasNoBinderButStillAnswers) {
    auto service = SharedRefBase::make<RecordingService>();
    EXPECT_EQ(service->asBinder().get(), nullptr);
    EXPECT_EQ(service->asBinder().get(), nullptr);
    int32_t version = 0;
    EXPECT_TRUE(service->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_TRUE(service->tarvoEvent(1, "direct", {}).isOk());
    EXPECT_EQ(service->calls().size(), 1u);

    // Without a binder the service travels as a null binder.
    ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(ITarvoAidlInterface::writeToParcel(parcel.get(), service), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    SpAIBinder read;
    EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), read.getR()), STATUS_OK);
    EXPECT_EQ(read.get(), nullptr);
}

TEST(InterfaceWithoutClass, NoBinderIsOfTheInterface) {
    // The scripted binder's class has the interface's descriptor too, so it
    // is refused as well: a binder of some other class stands in.
    static AIBinder_Class* const other = AIBinder_Class_define(
            "vendor.zorvik.hardware.orbatune.IOtherInterface", [](void* args) { return args; },
            [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_OK;
            });
    ASSERT_NE(other, nullptr);
    const SpAIBinder binder(AIBinder_new(other, nullptr));
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(binder), nullptr);
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(SpAIBinder()), nullptr);
}

TEST(InterfaceWithoutClassDeathTest, DefaultImplementationIsStillReleasedAtExit) {
    expectDefaultImplementationReleasedAtExit();
}

}  // namespace
}  // namespace orbatune::test
