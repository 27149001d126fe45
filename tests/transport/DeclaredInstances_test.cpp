// Declared instances from VINTF manifest fragments, through the C API, and a
// device-style client that checks the declaration before it waits.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace binder_host::testing {
namespace {

constexpr char kInterface[] = "binder.host.test.ITransportTest";
constexpr char kInstance[] = "binder.host.test.ITransportTest/declared";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The package and the interface are joined by a dot when queried: "binder.host.test" with
// "ITransportTest/one" declares binder.host.test.ITransportTest/one.
std::string fragment(const std::string& package, const std::string& fqname) {
    return "<manifest version=\"1.0\" type=\"device\"><hal format=\"aidl\"><name>" + package +
           "</name><fqname>" + fqname + "</fqname></hal></manifest>\n";
}

// Collects the instance names in the order they are reported. The callback is a plain function
// pointer and cannot capture, so the vector travels through the context argument. Names come
// without their interface, such as "default".
std::vector<std::string> declaredOf(const char* interface) {
    std::vector<std::string> found;
    AServiceManager_forEachDeclaredInstance(
            interface, &found, [](const char* instance, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(instance);
            });
    return found;
}

// args: instance. What a client of a declared service does on a device:
// a declared service is waited for, an undeclared one is not.
int declaredClientMain(const std::vector<std::string>& args) {
    // Each step that fails has an exit code of its own, so the parent's failed comparison tells
    // which one it was.
    if (args.size() != 1) return 99;
    if (!AServiceManager_isDeclared(args[0].c_str())) return 2;
    // A near miss must be refused, or a check that says yes to everything would pass.
    if (AServiceManager_isDeclared((args[0] + "-not").c_str())) return 3;
    AIBinder* service = AServiceManager_waitForService(args[0].c_str());
    if (service == nullptr) return 4;
    const binder_status_t pinged = AIBinder_ping(service);
    AIBinder_decStrong(service);
    return pinged == STATUS_OK ? 0 : 5;
}
const ChildMainRegistration kDeclaredClient("declared-client", declaredClientMain);

class DeclaredInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(manifests_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(registry_.c_str(), 0700), 0);
    }

    // Members are initialized in this order: the paths need temp_, and the environment variables
    // need the paths. They are destroyed in reverse, so the directory goes last.
    TempDir temp_;
    const std::string manifests_ = temp_.path() + "/manifest";
    const std::string registry_ = temp_.path() + "/registry";
    ScopedEnv vintfEnv_{"BINDER_HOST_VINTF_DIR", manifests_.c_str()};
    ScopedEnv registryEnv_{"BINDER_HOST_REGISTRY", registry_.c_str()};
};

TEST_F(DeclaredInstances, TheShippedFragmentDeclaresTheService) {
    std::filesystem::copy_file(ORBATUNE_SERVICE_FRAGMENT,
                               manifests_ + "/vendor.zorvik.hardware.orbatune-service.xml");
    EXPECT_TRUE(AServiceManager_isDeclared(
            "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default"));
    EXPECT_EQ(declaredOf("vendor.zorvik.hardware.orbatune.ITarvoAidlInterface"),
              std::vector<std::string>{"default"});
}

TEST_F(DeclaredInstances, BadFragmentsAreReportedByNameAndTheRestStillCount) {
    // This file and the next both declare "one", in the two notations a fragment may use; the
    // expected list holds it once.
    writeFile(manifests_ + "/a-good.xml", fragment("binder.host.test", "ITransportTest/one"));
    writeFile(manifests_ + "/b-interface.xml",
              "<manifest version=\"1.0\" type=\"device\"><hal format=\"aidl\">"
              "<name>binder.host.test</name><interface><name>ITransportTest</name>"
              "<instance>one</instance><instance>two</instance></interface></hal></manifest>");
    writeFile(manifests_ + "/c-broken.xml", "<manifest><hal format=\"aidl\"><name>x</hal>");
    // The content is a valid fragment, so only the file name can keep "txt" out of the result.
    writeFile(manifests_ + "/d-notes.txt", fragment("binder.host.test", "ITransportTest/txt"));
    // The link's target is valid too and lies outside the manifest directory: if "link" were
    // declared, the symbolic link must have been followed.
    writeFile(temp_.path() + "/elsewhere.xml", fragment("binder.host.test", "ITransportTest/link"));
    ASSERT_EQ(::symlink((temp_.path() + "/elsewhere.xml").c_str(),
                        (manifests_ + "/e-link.xml").c_str()),
              0);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((manifests_ + "/f-fifo.xml").c_str(), 0600), 0);

    ::testing::internal::CaptureStderr();
    const std::vector<std::string> declared = declaredOf(kInterface);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(declared, (std::vector<std::string>{"one", "two"}));
    struct Reported {
        const char* file;
        const char* reason;
    };
    for (const Reported& reported :
         {Reported{"c-broken.xml", "malformed"}, Reported{"e-link.xml", "symbolic link"},
          Reported{"f-fifo.xml", "not a regular file"}}) {
        SCOPED_TRACE(reported.file);
        // The reason is searched from the place where the file's full path appears, so a reason
        // logged only before it does not count.
        const size_t line = log.find(manifests_ + "/" + reported.file);
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(reported.reason, line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("a-good.xml"), std::string::npos) << log;

    EXPECT_TRUE(AServiceManager_isDeclared("binder.host.test.ITransportTest/two"));
    // The first two come from the files that had to be skipped. The others lack an instance, lack
    // the package, or are empty.
    for (const char* absent :
         {"binder.host.test.ITransportTest/txt", "binder.host.test.ITransportTest/link",
          "binder.host.test.ITransportTest", "ITransportTest/one", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(AServiceManager_isDeclared(absent));
    }
    EXPECT_FALSE(AServiceManager_isDeclared(nullptr));
    // A mere prefix of a declared interface name must not match.
    EXPECT_EQ(declaredOf("binder.host.test.ITransport"), std::vector<std::string>{});
    // With a null interface the callback must not run at all; a single call fails the test.
    AServiceManager_forEachDeclaredInstance(nullptr, nullptr,
                                            [](const char*, void*) { ADD_FAILURE(); });
}

TEST_F(DeclaredInstances, AMissingDirectoryDeclaresNothing) {
    // Replaces the fixture's setting within this test with a path that is never created.
    ScopedEnv missing("BINDER_HOST_VINTF_DIR", (temp_.path() + "/absent").c_str());
    EXPECT_FALSE(AServiceManager_isDeclared(kInstance));
    EXPECT_EQ(declaredOf(kInterface), std::vector<std::string>{});
}

TEST_F(DeclaredInstances, AClientWaitsForADeclaredServiceThatStartsLater) {
    // Written before the client starts, because the client exits with 2 at once when it finds its
    // instance undeclared.
    writeFile(manifests_ + "/test.xml", fragment("binder.host.test", "ITransportTest/declared"));
    TestBinaryChild client("declared-client", {kInstance});
    ASSERT_TRUE(client.started());
    // Started after the client, so the client may already be waiting. The "service" main is
    // registered in CrossProcess_test.cpp; "1" is its thread count.
    TestBinaryChild service("service", {kInstance, "1", "vintf"});
    // Zero means that the client saw the declaration, got the service and had its ping answered.
    // The bound is longer than the default 20 seconds, as two processes have to start within it.
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace binder_host::testing
