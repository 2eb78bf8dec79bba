// Connections end to end: Listen, ConnectionRequest, NewSession and Connect over loopback TCP, the
// device's information, passwords, older devices, the device's error during the handshake, and
// disconnecting.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "dil2.h"
#include "dil2_ext.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInfoWords[18] = {
    "NewtonID",       "Manufacturer",      "MachineType",       "ROMVersion",  "ROMStage",
    "RAMSize",        "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth", "SystemFlags",
    "SerialNumber0",  "SerialNumber1",     "TargetProtocol"};

bool LogHas(DeviceRunner& runner, const std::string& piece) {
  std::vector<std::string> log = runner.Log();
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; });
}

using ConnectionTest = E2eTest;

TEST_F(ConnectionTest, ListenAcceptReadTheDeviceAndDisconnect) {
  EXPECT_TRUE(host().callGlobal<bool>(kHasTcp));
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  EXPECT_FALSE(Call<bool>(pipe, kConnectionRequest)) << "no device has called in yet";
  EXPECT_TRUE(Call<bool>(pipe, kListen)) << "still listening";
  DeviceCallsIn(pipe, port);

  host::Ref session = Call(pipe, kNewSessionWith, handler());
  ASSERT_TRUE(session) << Call<int32_t>(pipe, "BytesAvailable() as Integer");
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  EXPECT_EQ(SessionError(session), 0);
  EXPECT_EQ(host().get<host::Ref>(session, "Pipe").get(), pipe.get());
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").get(), handler().get());

  // The information record, word by word as the device sent it, and the owner's name.
  host::Ref info = Call(session, kGetNewtonInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(SessionError(session), 0);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(host().get<int32_t>(info, kInfoWords[i]), static_cast<int32_t>(sim().info().words[i])) << kInfoWords[i];
  }
  host::Ref name = Call(session, kGetNewtonName);
  ASSERT_TRUE(name);
  EXPECT_EQ(Text(name), "Ada Lovelace");
  host::Ref data = Call(session, kGetNewtonData);
  ASSERT_TRUE(data);
  EXPECT_EQ(Type(data), 2) << "a frame";
  EXPECT_EQ(Text(Slot(data, "name")), "Ada Lovelace");
  EXPECT_EQ(Number(Slot(data, "ROMVersion")), static_cast<int32_t>(sim().info().words[3]));

  EXPECT_EQ(Call<int32_t>(session, kIdle), 0);
  Call<void>(session, kSetStatusText, "Synchronizing");
  EXPECT_EQ(SessionError(session), 0);
  EXPECT_TRUE(LogHas(runner(), "status text: Synchronizing"));

  Call<void>(session, kDisconnect);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_FALSE(host().get<host::Ref>(session, "Pipe"));
  EXPECT_TRUE(host().get<bool>(pipe, "IsOpen")) << "Disconnect leaves the pipe open";
  // The record stays readable after the session has ended.
  EXPECT_EQ(host().get<int32_t>(info, "ROMVersion"), static_cast<int32_t>(sim().info().words[3]));
  EXPECT_TRUE(reports().empty());
}

TEST_F(ConnectionTest, ConnectAnExistingSessionThenConnectNilDisconnects) {
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  DeviceCallsIn(pipe, port);
  host::Ref session = host().make("NewtonDILSession");
  ASSERT_TRUE(Call<bool>(session, kConnectWith, pipe, handler())) << SessionError(session);
  host::Ref stores = Call(session, kGetStores);
  ASSERT_TRUE(stores);
  EXPECT_EQ(Length(stores), 2);

  EXPECT_FALSE(Call<bool>(session, kConnect, host::nil));
  EXPECT_EQ(SessionError(session), 0) << "Connect(nil) leaves Error as it was";
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_FALSE(host().get<host::Ref>(session, "Pipe"));
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").get(), handler().get());
  EXPECT_TRUE(reports().empty());
}

// The pipe listens again after a session ends; the device's contents carry over.
TEST_F(ConnectionTest, SecondSessionOnTheSamePipe) {
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  int32_t id = -1;
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      // The first Listen after a connection sees that listening has ended; the next starts it again.
      ASSERT_TRUE(WaitFor([&] { return Call<bool>(pipe, kListen); }));
    }
    DeviceCallsIn(pipe, port);
    host::Ref session = Call(pipe, kNewSession);
    ASSERT_TRUE(session) << "round " << round << ": " << host().get<int32_t>(pipe, "Error");
    ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Notes")));
    if (round == 0) {
      host::Ref entry = Frame(session);
      SetSlot(entry, "title", Str(session, "From the first session"));
      ASSERT_TRUE(Call<bool>(session, kAddEntry, entry, &id));
    } else {
      host::Ref back = Call(session, kGetEntry, id);
      ASSERT_TRUE(back) << SessionError(session);
      EXPECT_EQ(Text(Slot(back, "title")), "From the first session");
    }
    Call<void>(session, kDisconnect);
    EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  }
}

struct PasswordCase {
  const char* name;
  const char* device_password;
  const char* ours;  // set as the library's default password; null leaves none
  bool env;          // through the environment setting rather than the library call
  bool connects;
};

class PasswordTest : public E2eTest, public ::testing::WithParamInterface<PasswordCase> {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.password = GetParam().device_password;
    return o;
  }
  void TearDown() override {
#if defined(_WIN32)
    _putenv_s("DIL2_PASSWORD", "");
#else
    unsetenv("DIL2_PASSWORD");
#endif
    E2eTest::TearDown();
  }
};

// The plugin always passes an empty password; the library takes the device's from its setting.
// Neither password ever shows in the debugger output, even with every trace switched on.
TEST_P(PasswordTest, SessionOpensExactlyWithTheRightPassword) {
  const PasswordCase& c = GetParam();
  if (c.ours != nullptr && c.env) {
#if defined(_WIN32)
    _putenv_s("DIL2_PASSWORD", c.ours);
#else
    setenv("DIL2_PASSWORD", c.ours, 1);
#endif
  } else if (c.ours != nullptr) {
    DILX_SetDefaultPassword(c.ours);
  }
  host().callGlobal(kDebug, true, false, true);
  host::DebugMark mark = host().debugMark();
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  DeviceCallsIn(pipe, port);
  host::Ref session = Call(pipe, kNewSession);
  EXPECT_EQ(bool(session), c.connects) << host().get<int32_t>(pipe, "Error");
  if (session) {
    EXPECT_TRUE(Call(session, kGetDefaultStore));
  } else {
    EXPECT_EQ(host().get<int32_t>(pipe, "Error"), *GetParam().device_password ? kDILErrPassword : kDILErrNoDevicePassword);
    ExpectDeviceEnd(sim::SessionEnd::kHandshakeFailed);
  }
  session.reset();
  host().callGlobal(kDebug, false, false, false);
  std::string output = host().debugOutputSince(mark);
  for (const std::string& line : runner().Log()) output += line + "\n";  // nor in the device's log
  for (const char* secret : {c.device_password, c.ours}) {
    if (secret != nullptr && *secret != 0) {
      EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, PasswordTest,
    ::testing::Values(PasswordCase{"Right", "Marmalade-42", "Marmalade-42", false, true},
                      PasswordCase{"RightFromEnvironment", "Marmalade-42", "Marmalade-42", true, true},
                      PasswordCase{"Wrong", "Marmalade-42", "Canary-5f1e9", false, false},
                      PasswordCase{"WrongFromEnvironment", "Marmalade-42", "Canary-5f1e9", true, false},
                      PasswordCase{"NoneGiven", "Marmalade-42", nullptr, false, false},
                      PasswordCase{"DeviceHasNone", "", "Canary-5f1e9", false, false}),
    [](const ::testing::TestParamInfo<PasswordCase>& p) { return std::string(p.param.name); });

class OldDeviceTest : public E2eTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.protocol = 9;
    return o;
  }
};

TEST_F(OldDeviceTest, NewtonOs1DeviceDocksShowsItsStoresAndTakesAPackage) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref info = Call(session, kGetNewtonInfo);
  ASSERT_TRUE(info);
  EXPECT_LT(host().get<int32_t>(info, "ROMVersion"), 0x00020000);
  EXPECT_EQ(host().get<int32_t>(info, "TargetProtocol"), 0) << "a 1.x device sends 14 words";
  host::Ref stores = Call(session, kGetStores);
  ASSERT_TRUE(stores);
  EXPECT_EQ(Length(stores), 2);
  std::vector<uint8_t> package = sim::MakePackage("e2e:old", std::vector<uint8_t>(900, 9));
  host::Ref reader = Reader(package);
  EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 256, reader))
      << SessionError(session);
  bool installed = false;
  WithDevice([&](sim::Device& d) {
    for (const sim::Package& p : d.DefaultStore()->packages) installed = installed || p.name == "e2e:old";
  });
  EXPECT_TRUE(installed);
}

class HandshakeErrorTest : public E2eTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    std::string message;
    EXPECT_TRUE(sim::ParseFault("error:dinf:-28009", &o.faults, &message)) << message;
    return o;
  }
};

// The device's own code replaces -98606 in the session's Error during Connect, and the handler
// hears of it with safeToRaiseExc false; the next connection works.
TEST_F(HandshakeErrorTest, DeviceErrorDuringConnectIsTheDevicesCode) {
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  DeviceCallsIn(pipe, port);
  bool safe = true;
  host().defineClass("StrictErrors", "NewtonDILErrorHandler")
      .on("Error", [&](host::Borrowed, host::Borrowed, std::string, bool safe_to_raise) { safe = safe_to_raise; });
  host::Ref strict = host().make("StrictErrors");
  host::Ref session = host().make("NewtonDILSession");
  host().set(session, "ErrorHandler", strict);
  EXPECT_FALSE(Call<bool>(session, kConnect, pipe));
  EXPECT_EQ(SessionError(session), -28009);
  EXPECT_FALSE(safe);
  EXPECT_FALSE(host().get<host::Ref>(session, "Pipe"));
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kHandshakeFailed);

  sim().options().faults = sim::FaultPlan{};
  ASSERT_TRUE(WaitFor([&] { return Call<bool>(pipe, kListen); }));
  DeviceCallsIn(pipe, port);
  ASSERT_TRUE(Call<bool>(session, kConnect, pipe)) << SessionError(session);
  EXPECT_EQ(SessionError(session), 0);
  EXPECT_TRUE(Call(session, kGetStores));
}

// Closing the pipe under a connected session ends the connection; the session's calls then fail
// with a code, never hang or crash, and the session can be let go.
TEST_F(ConnectionTest, PipeClosedUnderASession) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  Call<void>(pipe(), kPipeClose);
  EXPECT_FALSE(host().get<bool>(pipe(), "IsOpen"));
  EXPECT_EQ(host().get<host::Ref>(session, "Pipe").get(), pipe().get()) << "the session keeps its lock on the pipe";
  EXPECT_FALSE(Call(session, kGetStores));
  EXPECT_NE(SessionError(session), 0);
  EXPECT_FALSE(Call(session, kGetDefaultStore));
  EXPECT_NE(SessionError(session), 0);
  ExpectDeviceEnd(sim::SessionEnd::kLinkClosed);
}

// A port already taken and a listening address that cannot be used: OpenTCP fails with the
// library's own code and the pipe stays closed.
TEST_F(ConnectionTest, OpenTcpOnATakenPortOrABadAddress) {
  uint16_t port = 0;
  host::Ref first = ListeningPipe(&port);
  host::Ref second = host().make("NewtonDILPipe");
  EXPECT_FALSE(Call<bool>(second, kOpenTcp, static_cast<int32_t>(port)));
  EXPECT_EQ(host().get<int32_t>(second, "Error"), kDILErrPort);
  EXPECT_FALSE(host().get<bool>(second, "IsOpen"));
  EXPECT_EQ(host().get<int32_t>(second, "ConnectionType"), 0);
  EXPECT_FALSE(Call<bool>(second, kOpenTcp, 70000));
  EXPECT_EQ(host().get<int32_t>(second, "Error"), kDILErrPort);

#if defined(_WIN32)
  _putenv_s("DIL2_TCP_ADDRESS", "no.such.address");
#else
  setenv("DIL2_TCP_ADDRESS", "no.such.address", 1);
#endif
  EXPECT_FALSE(Call<bool>(second, kOpenTcp, 0));
  EXPECT_EQ(host().get<int32_t>(second, "Error"), kDILErrAddress);
#if defined(_WIN32)
  _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
  EXPECT_TRUE(Call<bool>(second, kOpenTcp, 0));
}

// The host cannot make the session instance: NewSession gives nil with -108, the protocol session
// that was opened is ended with the device, and the pipe takes the next device.
TEST_F(ConnectionTest, NoSessionInstanceEndsTheProtocolSession) {
  uint16_t port = 0;
  host::Ref pipe = ListeningPipe(&port);
  DeviceCallsIn(pipe, port);
  host().failOnCall("PluginNewInstance", 1);
  EXPECT_FALSE(Call(pipe, kNewSession));
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -108);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);

  ASSERT_TRUE(WaitFor([&] { return Call<bool>(pipe, kListen); }));
  DeviceCallsIn(pipe, port);
  host::Ref session = Call(pipe, kNewSession);
  ASSERT_TRUE(session) << host().get<int32_t>(pipe, "Error");
  EXPECT_TRUE(Call(session, kGetStores));
}

// Idle tells of a device that went away with the library's code, and records nothing.
TEST_F(ConnectionTest, IdleTellsOfADeviceThatWentAway) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  EXPECT_EQ(Call<int32_t>(session, kIdle), 0);
  sim().Stop();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kStopped);
  int32_t idle = 0;
  EXPECT_TRUE(WaitFor([&] { return (idle = Call<int32_t>(session, kIdle)) != 0; }));
  EXPECT_TRUE(idle <= -98000 && idle >= -98999) << idle;
  EXPECT_EQ(SessionError(session), 0);
  EXPECT_TRUE(reports().empty());
  EXPECT_FALSE(Call(session, kGetStores));
  EXPECT_NE(SessionError(session), 0);
}

}  // namespace
}  // namespace e2e
