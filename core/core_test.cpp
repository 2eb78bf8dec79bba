// The plugin's entry, registration, library start-up and shut-down and global methods, driven
// through the host runtime on the DIL2 test double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "export_table.h"

// Calls the plugin the way host code does and judges it by the values handed back, the log of
// calls that reached the DIL2 double and the captured debugger text. The log keeps growing within
// a test, so a test clears it before the phase it wants to look at. Started families outlive a
// single call, which is why cases that need a fresh start reload the plugin first.
static_assert(sizeof(void*) == 4);

namespace {

using fake_dil::CalledOnceWith;
using fake_dil::InOrder;
using fake_dil::NotCalled;
using varnel_testing::kDebug;
using varnel_testing::kGlobals;

// Compared as a whole vector, so a class that is missing, added or registered out of turn fails
// the test.
const std::vector<std::string> kClassOrder = {
    "NewtonInfo",        "NewtonDILStringOutputHandler", "NewtonDILBinaryIOHandler",
    "NewtonDILErrorHandler", "NewtonDILObject",          "NewtonDILCursor",
    "NewtonDILSession",  "NewtonDILPipe",
};

// The start-up and shut-down calls in the order they were made.
std::vector<std::string> LifecycleCalls() {
  // Other DIL2 calls are left out, so that a pipe's constructor can be compared by its start-up
  // calls alone.
  std::vector<std::string> out;
  for (const std::string& name : fake_dil::Names()) {
    if (name == "CD_Startup" || name == "PD_Startup" || name == "FD_RealStartup" ||
        name == "CD_Shutdown" || name == "PD_Shutdown" || name == "FD_Shutdown")
      out.push_back(name);
  }
  return out;
}

std::vector<std::string> ClassNames(const host::Plugin& plugin) {
  std::vector<std::string> names;
  for (const host::ClassInfo* c : plugin.classes()) names.push_back(c->name);
  return names;
}

std::vector<std::string> GlobalDeclarations(const host::Plugin& plugin) {
  std::vector<std::string> out;
  for (const host::MethodInfo& m : plugin.globals()) out.push_back(m.declaration);
  return out;
}

class CoreTest : public varnel_testing::VarnelTest {
 protected:
  int32_t Startup() { return host().callGlobal<int32_t>("NewtonDILStartup() as Integer"); }
  void Shutdown() { host().callGlobal("NewtonDILShutdown()"); }
};

TEST_F(CoreTest, RegistersVersionClassesInOrderAndTheTenGlobals) {
  EXPECT_EQ(plugin().version(), 5);
  EXPECT_EQ(GlobalDeclarations(plugin()), kGlobals);
  EXPECT_EQ(ClassNames(plugin()), kClassOrder);
  // Registration calls nothing of DIL2.
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();
}

TEST_F(CoreTest, StartupStartsEachFamilyInOrder) {
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(LifecycleCalls(), (std::vector<std::string>{"CD_Startup", "PD_Startup", "FD_RealStartup"}));
  EXPECT_TRUE(CalledOnceWith("FD_RealStartup", {0, 8}));
  EXPECT_EQ(host().callGlobal<int32_t>("NewtonDILObjCount() as Integer"), 0);
}

// A failing family ends the start-up with its code; the families before it stay started, and the
// next start-up (here a pipe's constructor) starts only the ones that are not running.
TEST_F(CoreTest, StartupFailingAtEachFamily) {
  // With PD_Startup failing, for example, the start-up logs CD_Startup and PD_Startup and gives
  // -108; CD stays up, so the constructor logs only PD_Startup and FD_RealStartup.
  struct Case {
    const char* failing;
    int32_t code;
    std::vector<std::string> first;
    std::vector<std::string> constructor;
  };
  const Case cases[] = {
      {"CD_Startup", -98003, {"CD_Startup"}, {"CD_Startup", "PD_Startup", "FD_RealStartup"}},
      {"PD_Startup", -108, {"CD_Startup", "PD_Startup"}, {"PD_Startup", "FD_RealStartup"}},
      {"FD_RealStartup", -98002, {"CD_Startup", "PD_Startup", "FD_RealStartup"}, {"FD_RealStartup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // The constructor at the end of the previous case leaves all three families running. Without a
    // reload, NewtonDILStartup would end them first and their shut-down calls would appear in the
    // list compared below.
    Reload();
    fake_dil::Reset(fake_dil::Model::kRestart);
    // The scripted code has to serve one call only: the constructor below repeats the failed start
    // without a new script and must end with Error 0.
    fake_dil::On(c.failing).Returns(c.code);
    EXPECT_EQ(Startup(), c.code);
    EXPECT_EQ(LifecycleCalls(), c.first);

    if (host().findClass("NewtonDILPipe")) {
      fake_dil::ClearLog();
      host::Ref pipe = host().make("NewtonDILPipe");
      EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
      EXPECT_EQ(LifecycleCalls(), c.constructor);
    }
  }
}

TEST_F(CoreTest, SecondStartupShutsDownInOrderBetweenTheTwo) {
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(Startup(), 0);
  // NewtonDILStartup runs the shut-down before every start. The first time nothing is running and
  // it makes no call, so the log holds three starts, three ends and three starts. The ends come as
  // PD, CD, FD, which is not the reverse of the start order.
  EXPECT_EQ(LifecycleCalls(),
            (std::vector<std::string>{"CD_Startup", "PD_Startup", "FD_RealStartup", "PD_Shutdown",
                                      "CD_Shutdown", "FD_Shutdown", "CD_Startup", "PD_Startup",
                                      "FD_RealStartup"}));
}

TEST_F(CoreTest, ShutdownEndsOnlyStartedFamilies) {
  Shutdown();
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();

  // CD is up when PD fails and FD is never reached, which leaves a single family to end.
  fake_dil::On("PD_Startup").Returns(-98003);
  EXPECT_EQ(Startup(), -98003);
  fake_dil::ClearLog();
  Shutdown();
  EXPECT_EQ(LifecycleCalls(), std::vector<std::string>{"CD_Shutdown"});
  fake_dil::ClearLog();
  Shutdown();
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();
}

// Unloading ends every family still running, once; a plugin that was shut down ends nothing more.
TEST_F(CoreTest, UnloadWithoutShutdownEndsEachFamilyOnce) {
  EXPECT_EQ(Startup(), 0);
  fake_dil::ClearLog();
  Unload();
  EXPECT_EQ(LifecycleCalls(), (std::vector<std::string>{"PD_Shutdown", "CD_Shutdown", "FD_Shutdown"}));

  fake_dil::ClearLog();
  Reload();
  EXPECT_EQ(Startup(), 0);
  Shutdown();
  fake_dil::ClearLog();
  Unload();
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();
}

// A host without one of the registration routines: that part is skipped, the rest registers.
TEST_F(CoreTest, HostWithoutARegistrationRoutine) {
  struct Case {
    const char* withheld;
    int32_t version;
    bool classes;
    bool globals;
  };
  // When RegisterPluginVersion is withheld, its wrapper gets no address and skips the call, so the
  // host still shows 0 while the class and method loops of REALPluginMain go on as usual.
  for (const Case& c : {Case{"PluginRegisterClass", 5, false, true},
                        Case{"PluginRegisterMethod", 5, true, false},
                        Case{"RegisterPluginVersion", 0, true, true}}) {
    SCOPED_TRACE(c.withheld);
    host::Options options;
    options.withheld.insert(c.withheld);
    Reload(options);
    EXPECT_EQ(plugin().version(), c.version);
    EXPECT_EQ(plugin().classes().empty(), !c.classes);
    EXPECT_EQ(GlobalDeclarations(plugin()), c.globals ? kGlobals : std::vector<std::string>{});
    if (c.globals) {
      EXPECT_EQ(Startup(), 0);
    }
  }
}

// A routine the host lacks is looked up again at each use (and the use skipped); once found it
// is kept and never looked up again.
TEST_F(CoreTest, RoutinesAreKeptOnceFoundAndRetriedWhileMissing) {
  if (!host().findClass("NewtonDILPipe")) GTEST_SKIP() << "no pipe class in this build";
  host::Options options;
  options.log_calls = true;
  options.withheld = {"GetEventInstance"};
  Reload(options);
  auto lookups = [&](const char* detail) {
    int n = 0;
    for (const host::LogEntry& e : host().log())
      if (e.lookup && e.routine == "GetEventInstance" && e.detail == detail) ++n;
    return n;
  };
  {
    // The inner scope lets go of this pipe before the log is cleared, so lookups made at its end
    // are not counted with those of the later pipes.
    host::Ref pipe = host().make("NewtonDILPipe");
    EXPECT_GE(lookups("withheld"), 2);  // one per event the constructor asks for
    EXPECT_EQ(host().callCount("GetEventInstance"), 0);
  }
  host().unwithhold("GetEventInstance");
  host().clearLog();
  host::Ref second = host().make("NewtonDILPipe");
  host::Ref third = host().make("NewtonDILPipe");
  // Two constructors ask for at least two events each, hence four or more calls below, yet the
  // address found by the first request serves them all.
  EXPECT_EQ(lookups("found"), 1);
  EXPECT_EQ(lookups("withheld"), 0);
  EXPECT_GE(host().callCount("GetEventInstance"), 4);
}

TEST_F(CoreTest, TransportChecksGiveTrueOnlyForZero) {
  struct Case {
    const char* declaration;
    const char* call;
    int32_t result;
    bool expected;
  };
  // 256 matters because its low byte is 0: a check that looked at one byte would take it for
  // success, while the comparison of the full word gives false. The 1 shows that a positive result
  // is no success either.
  const Case cases[] = {
      {"NewtonDILHasTCP() as Boolean", "CD_CheckTCP", 0, true},
      {"NewtonDILHasTCP() as Boolean", "CD_CheckTCP", -98001, false},
      {"NewtonDILHasTCP() as Boolean", "CD_CheckTCP", 1, false},
      {"NewtonDILHasADSP() as Boolean", "CD_CheckADSP", 0, true},
      {"NewtonDILHasADSP() as Boolean", "CD_CheckADSP", -98001, false},
      {"NewtonDILHasSerial() as Boolean", "CD_CheckMNPSerial", 0, true},
      {"NewtonDILHasSerial() as Boolean", "CD_CheckMNPSerial", 256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " " << c.result);
    fake_dil::ClearLog();
    fake_dil::On(c.call).Returns(c.result);
    EXPECT_EQ(host().callGlobal<bool>(c.declaration), c.expected);
    EXPECT_EQ(fake_dil::Count(c.call), 1);
  }
  // No start-up is needed, nor made.
  EXPECT_TRUE(NotCalled("CD_Startup"));
}

TEST_F(CoreTest, CommToolCheckPassesTheToolNameText) {
  const char* kDecl = "NewtonDILHasCTB(toolName as String) as Boolean";
  fake_dil::On("CD_CheckCTB").Returns(0);
  EXPECT_TRUE(host().callGlobal<bool>(kDecl, "Serial Tool"));
  EXPECT_TRUE(CalledOnceWith("CD_CheckCTB", {"Serial Tool"}));

  fake_dil::ClearLog();
  fake_dil::On("CD_CheckCTB").Returns(-98001);
  // StringText turns a nil string into empty text, so the library is handed a real pointer and not
  // null.
  EXPECT_FALSE(host().callGlobal<bool>(kDecl, host::nil));
  EXPECT_TRUE(CalledOnceWith("CD_CheckCTB", {""}));
}

TEST_F(CoreTest, AllocatedMemoryIsTheLibraryFigureUnchanged) {
  // A negative figure must come through too; it is not taken as an error code.
  for (int32_t figure : {0, 123456, -5}) {
    fake_dil::On("FD_AllocatedMemory").Returns(figure);
    EXPECT_EQ(host().callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer"), figure);
  }
}

TEST_F(CoreTest, DumpObjectsWritesItsMessageAlways) {
  host::DebugMark mark = host().debugMark();
  host().callGlobal("NewtonDILDumpObjects()");
  EXPECT_EQ(host().debugTextsSince(mark),
            std::vector<std::string>{"<<< ShowLeaks() only works with Debugging version of DIL APIs! >>>\n"});
  EXPECT_TRUE(fake_dil::Calls().empty());
}

// The tracePipeIO switch shows in a pipe's flush trace; objCreation and leaksDetailed do not
// touch it.
TEST_F(CoreTest, DebugSwitchesSetTracePipeIO) {
  if (!host().findClass("NewtonDILPipe")) GTEST_SKIP() << "no pipe class in this build";
  struct Case {
    bool obj_creation, leaks_detailed, trace_pipe_io;
    std::vector<std::string> lines;
  };
  // The same pipe serves every case, so the expected lines also show that the switch reaches a
  // pipe made before it was set, and that the last case turns tracing off again after two traced
  // ones.
  const Case cases[] = {
      {true, true, false, {}},
      {false, false, true, {"pipe flush. (-1)"}},
      {true, false, true, {"pipe flush. (-1)"}},
      {false, true, false, {}},
  };
  host::Ref pipe = host().make("NewtonDILPipe");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.obj_creation << c.leaks_detailed << c.trace_pipe_io);
    host().callGlobal(kDebug, c.obj_creation, c.leaks_detailed, c.trace_pipe_io);
    host::DebugMark mark = host().debugMark();
    host().call(pipe, "FlushOutput()");
    std::vector<std::string> lines = host().debugLinesSince(mark);
    // Other output may share the capture, so only lines that begin with the pipe prefix are kept;
    // rfind with position 0 tests the start of the line alone.
    std::vector<std::string> traces;
    for (const std::string& line : lines)
      if (line.rfind("pipe ", 0) == 0) traces.push_back(line);
    EXPECT_EQ(traces, c.lines);
  }
}

}  // namespace

namespace {

// The plugin files offer the host nothing but their entry.
TEST(VarnelExports, OnlyTheEntryIsExported) {
  std::vector<std::string> files = {varnel_testing::FakePluginFile()};
#if defined(VARNEL_REAL_PLUGIN_BUILT)
  files.push_back(varnel_testing::RealPluginFile());
#endif
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // Equality with a one-name list means that a further visible symbol fails the test, not just a
    // missing entry.
    EXPECT_EQ(export_table::ExportedSymbols(file), std::vector<std::string>{"REALPluginMain"});
  }
}

}  // namespace
