// NewtonDILPipe through the host: construction, the Open methods, Close, Listen, ConnectionRequest.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::NotNull;
using fake_dil::Out;

constexpr char kOpenADSP[] = "OpenADSP(name as String, type as String) as Boolean";
constexpr char kOpenSerial[] = "OpenSerial(portNum as Integer, baud as Integer) as Boolean";
constexpr char kOpenCTB[] = "OpenCTB(toolName as String, config as String) as Boolean";
constexpr char kListen[] = "Listen() as Boolean";
constexpr char kConnectionRequest[] = "ConnectionRequest() as Boolean";

class PipeOpenTest : public VarnelTest {
 protected:
  host::Ref NewPipe() {
    host::Ref pipe = host().make("NewtonDILPipe");
    fake_dil::ClearLog();
    return pipe;
  }
  int32_t Handle(const host::Ref& pipe) { return host().get<int32_t>(pipe, "CD_Handle"); }
  void ExpectClosed(const host::Ref& pipe) {
    EXPECT_FALSE(host().get<bool>(pipe, "IsOpen"));
    EXPECT_EQ(host().get<int32_t>(pipe, "ConnectionType"), 0);
    EXPECT_EQ(host().get<std::string>(pipe, "ConnectionName"), "");
    EXPECT_EQ(Handle(pipe), 0);
  }
  int live_strings() { return host().live().strings; }
};

TEST_F(PipeOpenTest, NewPipeIsClosedWithStartupResult) {
  host::Ref pipe = host().make("NewtonDILPipe");
  ExpectClosed(pipe);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  EXPECT_TRUE(CalledOnceWith("FD_RealStartup", {0, 8}));

  host().callGlobal("NewtonDILShutdown()");
  fake_dil::On("FD_RealStartup").Returns(-98003);
  host::Ref second = host().make("NewtonDILPipe");
  EXPECT_EQ(host().get<int32_t>(second, "Error"), -98003);
  ExpectClosed(second);
}

struct OpenCase {
  const char* name;
  const char* declaration;
  std::vector<host::Arg> args;
  const char* library_call;
  std::vector<fake_dil::Match> library_args;  // after the handle's address
  int32_t type;
  const char* connection_name;
};

std::vector<OpenCase> OpenCases() {
  return {
      {"ADSP", kOpenADSP, {"Desk", "Dock"}, "CD_CreateADSP", {"Desk", "Dock"}, 1, "AppleTalk"},
      {"ADSPEmptyTextsAsNull", kOpenADSP, {"", ""}, "CD_CreateADSP", {nullptr, nullptr}, 1, "AppleTalk"},
      {"ADSPNilTextsAsNull", kOpenADSP, {host::nil, host::nil}, "CD_CreateADSP", {nullptr, nullptr}, 1, "AppleTalk"},
      {"Serial", kOpenSerial, {2, 38400}, "CD_CreateMNPSerial", {2, 38400}, 2, "Serial MNP"},
      {"TCP", kOpenTCP, {3679}, "CD_CreateTCP", {3679}, 3, "TCP"},
      {"CTB", kOpenCTB, {"Modem Tool", "9600"}, "CD_CreateCTB", {"Modem Tool", "9600"}, 4, "CTB (Modem Tool)"},
      {"CTBEmptyTextsAsTheyAre", kOpenCTB, {"", ""}, "CD_CreateCTB", {"", ""}, 4, "CTB ()"},
  };
}

TEST_F(PipeOpenTest, EachOpenCallsItsLibraryMakerAndOpensThePipe) {
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    fake_dil::Reset();
    host::Ref pipe = NewPipe();
    fake_dil::On(c.library_call).Writes(0x4711);
    host::CallResult opened = host().callMethod(pipe, c.declaration, c.args, host::Want::kBoolean);
    EXPECT_TRUE(opened.boolean);
    std::vector<fake_dil::Match> args = {Out(0x4711)};
    args.insert(args.end(), c.library_args.begin(), c.library_args.end());
    EXPECT_TRUE(CalledOnceWith(c.library_call, args));
    EXPECT_TRUE(host().get<bool>(pipe, "IsOpen"));
    EXPECT_EQ(host().get<int32_t>(pipe, "ConnectionType"), c.type);
    EXPECT_EQ(host().get<std::string>(pipe, "ConnectionName"), c.connection_name);
    EXPECT_EQ(Handle(pipe), 0x4711);
    EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  }
}

TEST_F(PipeOpenTest, FailedOpenRecordsTheCodeAndLeavesThePipeClosed) {
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    host::Ref pipe = NewPipe();
    int strings = live_strings();
    fake_dil::On(c.library_call).Returns(-98001);
    EXPECT_FALSE(host().callMethod(pipe, c.declaration, c.args, host::Want::kBoolean).boolean);
    EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -98001);
    ExpectClosed(pipe);
    EXPECT_EQ(live_strings(), strings);
  }
}

TEST_F(PipeOpenTest, ReopeningGivesUpTheFirstLibraryPipeFirst) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  fake_dil::On("CD_CreateMNPSerial").Writes(0x200);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenSerial, 1, 38400));
  EXPECT_TRUE(fake_dil::InOrder({{"CD_Disconnect", {0x100}}, {"CD_Dispose", {0x100}}, "CD_CreateMNPSerial"}));
  EXPECT_EQ(Handle(pipe), 0x200);
  EXPECT_EQ(host().get<std::string>(pipe, "ConnectionName"), "Serial MNP");

  fake_dil::On("CD_CreateTCP").Returns(-98307);
  EXPECT_FALSE(host().call<bool>(pipe, kOpenTCP, 3679));
  EXPECT_EQ(fake_dil::CountWith("CD_Dispose", {0x200}), 1);
  ExpectClosed(pipe);
}

TEST_F(PipeOpenTest, CloseTwiceReleasesEverythingOnce) {
  host::Ref pipe = NewPipe();
  int strings = live_strings();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  EXPECT_EQ(live_strings(), strings + 1);
  host().call(pipe, kClose);
  host().call(pipe, kClose);
  ExpectClosed(pipe);
  EXPECT_EQ(live_strings(), strings);
  EXPECT_TRUE(CalledOnceWith("CD_Disconnect", {0x100}));
  EXPECT_TRUE(CalledOnceWith("CD_Dispose", {0x100}));
  pipe.reset();  // the destructor closes once more: nothing is left to release
  EXPECT_EQ(fake_dil::Count("CD_Dispose"), 1);
}

TEST_F(PipeOpenTest, DestructorClosesAnOpenPipe) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  pipe.reset();
  EXPECT_TRUE(fake_dil::InOrder({{"CD_Disconnect", {0x100}}, {"CD_Dispose", {0x100}}}));
}

TEST_F(PipeOpenTest, HandleWrittenByHostCodeIsUsedAndDisposed) {
  host::Ref pipe = NewPipe();
  host().set(pipe, "CD_Handle", 0x5150);
  fake_dil::On("CD_GetState").Returns(4);
  EXPECT_TRUE(host().call<bool>(pipe, kConnectionRequest));
  EXPECT_TRUE(CalledOnceWith("CD_GetState", {0x5150}));
  host().call(pipe, kClose);
  EXPECT_TRUE(fake_dil::InOrder({{"CD_Disconnect", {0x5150}}, {"CD_Dispose", {0x5150}}}));
  EXPECT_EQ(Handle(pipe), 0);
}

TEST_F(PipeOpenTest, OpenCustomNamesThePipeCustomWithoutLibraryPipe) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100).Returns(0);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  fake_dil::On("CD_StartListening").Returns(-98303);
  EXPECT_FALSE(host().call<bool>(pipe, kListen));  // leaves -98303 in Error
  fake_dil::ClearLog();

  EXPECT_TRUE(host().call<bool>(pipe, kOpenCustom));
  EXPECT_EQ(fake_dil::Names("CD_"), (std::vector<std::string>{"CD_Disconnect", "CD_Dispose"}));
  EXPECT_TRUE(host().get<bool>(pipe, "IsOpen"));
  EXPECT_EQ(host().get<int32_t>(pipe, "ConnectionType"), -1);
  EXPECT_EQ(host().get<std::string>(pipe, "ConnectionName"), "Custom");
  EXPECT_EQ(Handle(pipe), 0);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -98303);  // OpenCustom records nothing
}

TEST_F(PipeOpenTest, OpenCustomWithoutANameChangesNothing) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  host().failOnCall("REALBuildString", 1);
  EXPECT_FALSE(host().call<bool>(pipe, kOpenCustom));
  EXPECT_TRUE(NotCalled("CD_Dispose"));
  EXPECT_EQ(host().get<int32_t>(pipe, "ConnectionType"), 3);
  EXPECT_EQ(host().get<std::string>(pipe, "ConnectionName"), "TCP");
  EXPECT_EQ(Handle(pipe), 0x100);
}

TEST_F(PipeOpenTest, CtbNameIsShortenedToSeventyNineCharacters) {
  struct Case {
    std::string tool;
    std::string name;
  };
  const std::string two_byte = "\xC3\xA9";  // one character, two bytes
  std::string many_two_byte = "a";
  for (int i = 0; i < 40; ++i) many_two_byte += two_byte;
  const Case cases[] = {
      {std::string(73, 't'), "CTB (" + std::string(73, 't') + ")"},
      {std::string(74, 't'), "CTB (" + std::string(70, 't') + "...)"},
      {std::string(300, 't'), "CTB (" + std::string(70, 't') + "...)"},
      {many_two_byte, "CTB (a" + many_two_byte.substr(1, 68) + "...)"},  // never half a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool.size());
    fake_dil::ClearLog();
    host::Ref pipe = NewPipe();
    ASSERT_TRUE(host().call<bool>(pipe, kOpenCTB, c.tool, "cfg"));
    EXPECT_TRUE(CalledOnceWith("CD_CreateCTB", {NotNull(), c.tool, "cfg"}));  // the library gets it whole
    std::string name = host().get<std::string>(pipe, "ConnectionName");
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 79u);
  }
}

// Listen over a sequence of CD_GetState answers: what each call yields and which calls start listening.
TEST_F(PipeOpenTest, ListenFollowsTheLibraryPipeState) {
  struct Step {
    int32_t state;  // what CD_GetState gives
    bool yields;
    bool starts;  // CD_StartListening is called by this step
  };
  const std::vector<Step> steps = {
      {3, true, true},       // starts, listening
      {3, true, false},      // still listening: not started again
      {0x103, true, false},  // the state is read as 8 bits
      {4, false, false},     // a device asks to connect: false once
      {3, true, true},       // listening again from the start
      {0, false, false},
      {5, false, true},
  };
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    fake_dil::ClearLog();
    fake_dil::On("CD_GetState").Returns(steps[i].state);
    EXPECT_EQ(host().call<bool>(pipe, kListen), steps[i].yields);
    EXPECT_EQ(fake_dil::Count("CD_StartListening"), steps[i].starts ? 1 : 0);
    EXPECT_TRUE(CalledOnceWith("CD_GetState", {0x100}));
  }
}

TEST_F(PipeOpenTest, ListenFailureIsWrittenAndRetried) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  fake_dil::On("CD_StartListening").Returns(-98303);
  host::DebugMark mark = host().debugMark();
  EXPECT_FALSE(host().call<bool>(pipe, kListen));
  EXPECT_EQ(host().debugTextsSince(mark), std::vector<std::string>{"CD_StartListening error: -98303\n"});
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -98303);
  EXPECT_TRUE(NotCalled("CD_GetState"));

  fake_dil::On("CD_GetState").Returns(3);
  EXPECT_TRUE(host().call<bool>(pipe, kListen));
  EXPECT_EQ(fake_dil::Count("CD_StartListening"), 2);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
}

TEST_F(PipeOpenTest, ListenAndConnectionRequestNeedALibraryPipe) {
  host::Ref pipe = NewPipe();
  EXPECT_FALSE(host().call<bool>(pipe, kListen));
  EXPECT_FALSE(host().call<bool>(pipe, kConnectionRequest));
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  EXPECT_FALSE(host().call<bool>(pipe, kListen));
  EXPECT_FALSE(host().call<bool>(pipe, kConnectionRequest));
  EXPECT_TRUE(fake_dil::Names("CD_").empty());
}

TEST_F(PipeOpenTest, ListenAfterReopenStartsOnTheNewLibraryPipe) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  fake_dil::On("CD_GetState").Returns(3).Times(2);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  ASSERT_TRUE(host().call<bool>(pipe, kListen));
  host().call(pipe, kClose);
  fake_dil::On("CD_CreateTCP").Writes(0x200);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3680));
  EXPECT_TRUE(host().call<bool>(pipe, kListen));
  EXPECT_TRUE(fake_dil::InOrder({{"CD_StartListening", {0x100}}, {"CD_StartListening", {0x200}}}));
}

TEST_F(PipeOpenTest, ConnectionRequestIsStateFour) {
  host::Ref pipe = NewPipe();
  fake_dil::On("CD_CreateTCP").Writes(0x100);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  for (int32_t state : {0, 3, 4, 5, 0x104}) {
    SCOPED_TRACE(state);
    fake_dil::On("CD_GetState").Returns(state);
    EXPECT_EQ(host().call<bool>(pipe, kConnectionRequest), static_cast<uint8_t>(state) == 4);
  }
  EXPECT_TRUE(NotCalled("CD_StartListening"));
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
}

}  // namespace
}  // namespace varnel_testing
