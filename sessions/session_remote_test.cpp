// Remote calls, packages, extensions and device information through the host on the DIL2 test
// double.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dil/gtest.h"
#include "sessions/session_ops_fixture.h"

static_assert(sizeof(void*) == 4);

namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::NotNull;
using fake_dil::Out;
using session_ops_testing::kHandle;

constexpr char kLoadPackage[] =
    "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean";
constexpr char kLoadExtension[] = "LoadExtension(extensionID as Integer, extension as NewtonDILObject) as Boolean";
constexpr char kRemoveExtension[] = "RemoveExtension(extensionID as Integer)";
constexpr char kGetNewtonInfo[] = "GetNewtonInfo() as NewtonInfo";

// The three calls that give an object: a String or Integer first, then the required parameters.
struct RemoteCall {
  const char* declaration;
  const char* library;
  bool named;  // the first argument is a String (else the extension id 77)
};
const RemoteCall kRemoteCalls[] = {
    {"CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject",
     "PD_CallGlobalFunction", true},
    {"CallRootMethod(methodName as String, parmsArray as NewtonDILObject) as NewtonDILObject", "PD_CallRootMethod",
     true},
    {"CallExtension(extensionID as Integer, parms as NewtonDILObject) as NewtonDILObject", "PD_CallExtension",
     false},
};

class SessionRemoteTest : public session_ops_testing::SessionOpsTest {
 protected:
  void SetUp() override {
    SessionOpsTest::SetUp();
    host().defineClass("Source", "NewtonDILBinaryIOHandler")
        .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          ++reads_;
          size_t n = std::min(static_cast<size_t>(count), source_.size() - offset_);
          std::memcpy(data.address(), source_.data() + offset_, n);
          offset_ += n;
          return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
        });
  }
  host::Ref Call(const host::Ref& session, const RemoteCall& c, const host::Ref& parameters, const char* name = "Sum") {
    return c.named ? host().call<host::Ref>(session, c.declaration, name, parameters)
                   : host().call<host::Ref>(session, c.declaration, 77, parameters);
  }
  host::Ref Array(const host::Ref& session) {
    return host().call<host::Ref>(session, "NewArray(size as Integer) as NewtonDILObject", 2);
  }

  std::string source_;
  size_t offset_ = 0;
  int reads_ = 0;
};

TEST_F(SessionRemoteTest, CallsPassTheirArgumentsAndGiveTheResult) {
  host::Ref session = Connected();
  host::Ref parameters = Array(session);
  for (const RemoteCall& c : kRemoteCalls) {
    SCOPED_TRACE(c.declaration);
    fake_dil::ClearLog();
    reports_.clear();
    DILRef result = 0;
    {
      fake_dil::Unrecorded quiet;
      result = FD_MakeString("done");
    }
    fake_dil::On(c.library).Writes(result);
    LeaveError(session, kDILErrTimeout);
    host::Ref got = Call(session, c, parameters);
    ASSERT_FALSE(got.isNil());
    EXPECT_TRUE(CalledOnceWith(c.library, {kHandle, c.named ? fake_dil::Match("Sum") : fake_dil::Match(77),
                                           ID(parameters), Out(result)}));
    EXPECT_EQ(ID(got), static_cast<int32_t>(result));
    EXPECT_EQ(SessionOf(got), session.raw());
    EXPECT_EQ(Error(session), 0);

    fake_dil::On(c.library).Returns(kDILErrDevice);
    fake_dil::On("PD_GetNewtonError").Returns(-48807);
    EXPECT_TRUE(Call(session, c, parameters).isNil());
    EXPECT_EQ(Error(session), -48807);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].safe);

    // The parameters are required, even by a function without arguments.
    fake_dil::ClearLog();
    EXPECT_TRUE(Call(session, c, host::Ref()).isNil());
    EXPECT_EQ(Error(session), kDILErrParam);
    EXPECT_TRUE(NotCalled(c.library));
  }
}

TEST_F(SessionRemoteTest, NilNameCallsWithTheEmptyName) {
  host::Ref session = Connected();
  host::Ref parameters = Array(session);
  for (const RemoteCall& c : kRemoteCalls) {
    if (!c.named) continue;
    fake_dil::ClearLog();
    host::Ref got = host().call<host::Ref>(session, c.declaration, host::nil, parameters);
    EXPECT_TRUE(CalledOnceWith(c.library, {kHandle, "", ID(parameters), NotNull()})) << c.declaration;
  }
}

TEST_F(SessionRemoteTest, LoadPackagePullsTheBytesThroughTheReader) {
  host::Ref session = Connected();
  host::Ref reader = host().make("Source");
  source_ = std::string("package\0bytes of a package", 26);
  LeaveError(session, kDILErrTimeout);
  ASSERT_TRUE(host().call<bool>(session, kLoadPackage, 26, 10, reader));
  EXPECT_TRUE(CalledOnceWith("PD_LoadPackage", {kHandle, 26, 10, NotNull(), fake_dil::That(
      [&](const fake_dil::Arg& a) { return a.integer == Address(reader.raw()); }, "the reader")}));
  EXPECT_EQ(fake_dil::CallsTo("PD_LoadPackage")[0].data, source_);
  EXPECT_EQ(reads_, 3);
  EXPECT_EQ(Error(session), 0);
  EXPECT_EQ(host().live().memory_blocks, 0);

  // A reader that runs dry reaches the plugin only as the library's code.
  offset_ = 0;
  source_ = "short";
  EXPECT_FALSE(host().call<bool>(session, kLoadPackage, 26, 10, reader));
  EXPECT_EQ(Error(session), kDILErrTransfer);
  EXPECT_EQ(reports_.size(), 1u);

  fake_dil::ClearLog();
  EXPECT_FALSE(host().call<bool>(session, kLoadPackage, 26, 10, host::nil));
  EXPECT_EQ(Error(session), kDILErrParam);
  EXPECT_TRUE(NotCalled("PD_LoadPackage"));
}

TEST_F(SessionRemoteTest, Extensions) {
  host::Ref session = Connected();
  host::Ref extension = Frame(session);
  LeaveError(session, kDILErrTimeout);
  EXPECT_TRUE(host().call<bool>(session, kLoadExtension, -5, extension));
  EXPECT_EQ(Error(session), 0);
  EXPECT_TRUE(CalledOnceWith("PD_LoadExtension", {kHandle, -5, ID(extension)}));

  fake_dil::On("PD_LoadExtension").Returns(kDILErrUnsupported);
  EXPECT_FALSE(host().call<bool>(session, kLoadExtension, -5, extension));
  EXPECT_EQ(Error(session), kDILErrUnsupported);

  fake_dil::ClearLog();
  EXPECT_FALSE(host().call<bool>(session, kLoadExtension, -5, host::nil));
  EXPECT_EQ(Error(session), kDILErrParam);
  EXPECT_TRUE(NotCalled("PD_LoadExtension"));

  LeaveError(session, kDILErrTimeout);
  host().call(session, kRemoveExtension, 9);
  EXPECT_TRUE(CalledOnceWith("PD_RemoveExtension", {kHandle, 9}));
  EXPECT_EQ(Error(session), 0);
  fake_dil::On("PD_RemoveExtension").Returns(kDILErrUnexpected);
  host().call(session, kRemoveExtension, 9);
  EXPECT_EQ(Error(session), kDILErrUnexpected);
  EXPECT_EQ(reports_.size(), 1u);
}

const char* const kInfoProperties[] = {
    "NewtonID",         "Manufacturer",      "MachineType",       "ROMVersion",   "ROMStage",
    "RAMSize",          "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth",  "SystemFlags",
    "SerialNumber0",    "SerialNumber1",     "TargetProtocol"};

// A record whose word at offset 4*i is 1000 + i, the last one negative.
DILNewtonInfo NumberedRecord() {
  DILNewtonInfo info;
  uint32_t words[18];
  for (uint32_t i = 0; i < 18; ++i) words[i] = 1000 + i;
  words[17] = 0xFFFFFFFEu;
  std::memcpy(&info, words, sizeof info);
  return info;
}

int32_t Expected(size_t i) { return i == 17 ? -2 : static_cast<int32_t>(1000 + i); }

TEST_F(SessionRemoteTest, NewtonInfoReadsEachWordAtItsOffset) {
  host::Ref session = Connected();
  LeaveError(session, kDILErrTimeout);
  fake_dil::On("PD_GetNewtonInfo").Returns(NumberedRecord());
  host::Ref info = host().call<host::Ref>(session, kGetNewtonInfo);
  ASSERT_FALSE(info.isNil());
  EXPECT_TRUE(CalledOnceWith("PD_GetNewtonInfo", {kHandle}));
  EXPECT_TRUE(fake_dil::InOrder({"PD_GetNewtonInfo", "FD_GetError"}));
  EXPECT_EQ(Error(session), 0);
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(host().get<int32_t>(info, kInfoProperties[i]), Expected(i)) << i;

  // Read at every access, never copied.
  auto* record = reinterpret_cast<uint32_t*>(info->field<void*>(0));
  record[5] = 4096;
  EXPECT_EQ(host().get<int32_t>(info, "RAMSize"), 4096);
  EXPECT_EQ(info->lockCount(), 1);
}

// The record stays the library's until it is unloaded: a NewtonInfo read after its session is gone,
// or after NewtonDILShutdown, gives the last values.
TEST_F(SessionRemoteTest, NewtonInfoOutlivesItsSessionAndTheLibrary) {
  host::Ref session = Connected();
  fake_dil::On("PD_GetNewtonInfo").Returns(NumberedRecord());
  host::Ref info = host().call<host::Ref>(session, kGetNewtonInfo);
  int locks = session->lockCount();
  EXPECT_EQ(locks, 1);  // a NewtonInfo holds nothing on its session
  session.reset();
  EXPECT_EQ(host().get<int32_t>(info, "MachineType"), Expected(2));
  host().callGlobal("NewtonDILShutdown()");
  memory_ = fake_dil::AllocatedMemory();  // the library's shut-down freed everything
  EXPECT_EQ(host().get<int32_t>(info, "TargetProtocol"), Expected(17));
}

TEST_F(SessionRemoteTest, NewtonInfoMadeByHostCodeReadsZero) {
  host::Ref info = host().make("NewtonInfo");
  for (const char* name : kInfoProperties) EXPECT_EQ(host().get<int32_t>(info, name), 0) << name;
}

TEST_F(SessionRemoteTest, GetNewtonInfoTakesItsErrorFromGetError) {
  host::Ref session = Connected();
  // A record and a failure: the failure counts.
  fake_dil::On("PD_GetNewtonInfo").Returns(NumberedRecord()).SetsError(kDILErrSessionClosed);
  EXPECT_TRUE(host().call<host::Ref>(session, kGetNewtonInfo).isNil());
  EXPECT_EQ(Error(session), kDILErrSessionClosed);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].safe);
  EXPECT_EQ(host().liveInstances("NewtonInfo"), 0);

  fake_dil::On("PD_GetNewtonInfo").Returns(nullptr).SetsError(kDILErrDevice);
  fake_dil::On("PD_GetNewtonError").Returns(-48001);
  EXPECT_TRUE(host().call<host::Ref>(session, kGetNewtonInfo).isNil());
  EXPECT_EQ(Error(session), -48001);

  // No NewtonInfo instance: -108, never nil with Error 0.
  host().failOnCall("PluginNewInstance", 1);
  EXPECT_TRUE(host().call<host::Ref>(session, kGetNewtonInfo).isNil());
  EXPECT_EQ(Error(session), kDILErrMemory);
  EXPECT_EQ(reports_.size(), 3u);
}

}  // namespace
