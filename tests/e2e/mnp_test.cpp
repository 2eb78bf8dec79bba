// Varnel over MNP end to end: the simulated Newton on a pseudo-terminal through OpenSerial, and
// MNP inside TCP through OpenTCP; a whole session on each.
#include <cstdlib>
#include <string>
#include <vector>

#include "dil2_ext.h"
#include "e2e_fixture.h"
#include "sim/serial_transport.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <stdlib.h>
#  include <termios.h>
#  include <unistd.h>
#endif

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Full declarations with parameter and result types, because Call and callGlobal are given the
// signature and not just a name.
inline constexpr char kOpenSerial[] = "OpenSerial(portNum as Integer, baud as Integer) as Boolean";
inline constexpr char kHasSerial[] = "NewtonDILHasSerial() as Boolean";

// Gives every transport the same WholeSession; the tests and derived fixtures differ in how the
// session is connected and in what the device holds.
class MnpTest : public E2eTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.mnp.enabled = true;
    // No faults are set in these tests, so the resend time can be far longer than in the lossy
    // ones without slowing them.
    o.mnp.retransmit_after = 300ms;
    o.mnp.retries = 20;
    o.mnp.open_limit = 20s;
    return o;
  }

  // Stores, soups, a cursor walk over every Names entry, a package, as any session does.
  void WholeSession(const host::Ref& session, size_t package_bytes) {
    host::Ref stores = Call(session, kGetStores);
    ASSERT_TRUE(stores) << SessionError(session);
    size_t held = 0;
    // The expected number is read from the device itself, so the check does not depend on what
    // content the options gave it. It is copied out because the device is used only inside the
    // callback.
    WithDevice([&](sim::Device& d) { held = d.stores().size(); });
    EXPECT_EQ(Length(stores), static_cast<int32_t>(held));
    // The query below runs on the current store but is checked against the device's DefaultStore,
    // so the first element has to be that store.
    ASSERT_TRUE(Call<bool>(session, kSetCurrentStore, Elem(stores, 0))) << SessionError(session);
    host::Ref soups = Call(session, kGetSoups);
    ASSERT_TRUE(soups) << SessionError(session);
    EXPECT_GT(Length(soups), 0);

    host::Ref query = Frame(session);
    // The walk goes by the sortOn index, which is why each entry it returns is checked for that
    // slot.
    SetSlot(query, "indexPath", Sym(session, "sortOn"));
    host::Ref cursor = Call(session, kQuerySoup, Str(session, "Names"), query);
    ASSERT_TRUE(cursor) << SessionError(session);
    size_t names = 0;
    WithDevice([&](sim::Device& d) { names = d.DefaultStore()->FindSoup("Names")->entries.size(); });
    EXPECT_EQ(Call<int32_t>(cursor, kEntryCount), static_cast<int32_t>(names));
    size_t walked = 0;
    // The walk can end in two ways, with an empty reference or with an object that is NIL. The
    // reference is tested first, since IsNIL can be asked only of an object.
    for (host::Ref e = Call(cursor, kCurrentEntry); e && !Call<bool>(e, "IsNIL() as Boolean");
         e = Call(cursor, kNextEntry)) {
      EXPECT_TRUE(Slot(e, "sortOn"));
      // Stops a cursor that does not end. With 5 names the loop breaks at walked 6, and the
      // comparison after it then fails instead of the test hanging.
      if (++walked > names) break;
    }
    EXPECT_EQ(walked, names);
    Call<void>(cursor, kCursorClose);
    cursor.reset();

    std::vector<uint8_t> payload(package_bytes);
    // i * 13 alone repeats every 256 bytes, so blocks put in the wrong place could go unseen. The
    // shifted term changes the pattern every 512 bytes: bytes 0 and 256 are 0, byte 512 is 1.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    std::vector<uint8_t> package = sim::MakePackage("e2e:mnp", payload);
    host::Ref reader = Reader(package);
    // The size passed is that of the finished package, not package_bytes, which counts the payload
    // alone.
    EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 1024, reader))
        << SessionError(session);
    bool installed = false;
    WithDevice([&](sim::Device& d) {
      for (const sim::Package& p : d.DefaultStore()->packages) installed = installed || p.bytes == package;
    });
    EXPECT_TRUE(installed) << "the package arrived byte for byte";
  }
};

TEST_F(MnpTest, WholeSessionOverMnpInsideTcp) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  WholeSession(session, 40000);
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(reports().empty());
  // Taken once, after Finish, so that begin and end belong to the same vector.
  std::vector<std::string> log = runner().Log();
  // rfind from position 0 matches only at the start of the line. The check is needed because the
  // TCP pipe takes plain devices too, and such a session would pass everything above.
  EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("mnp: link open", 0) == 0; }),
            log.end())
      << "the session went over MNP";
}

TEST_F(MnpTest, PlainAndMnpDevicesOnOneTcpPipeInTurn) {
  uint16_t port = 0;
  pipe() = ListeningPipe(&port);
  DeviceCallsIn(pipe(), port);
  host::Ref session = Call(pipe(), kNewSessionWith, handler());
  ASSERT_TRUE(session) << host().get<int32_t>(pipe(), "Error");
  WholeSession(session, 3000);
  Call<void>(session, kDisconnect);
  session.reset();
  // The first device must have finished before its options are changed for the next connection.
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  // The same device, now without MNP, on the same pipe.
  sim().options().mnp.enabled = false;
  // Listen may refuse for a moment after a session, so it is asked again until it agrees.
  ASSERT_TRUE(WaitFor([&] { return Call<bool>(pipe(), kListen); })) << host().get<int32_t>(pipe(), "Error");
  DeviceCallsIn(pipe(), port);
  host::Ref plain = Call(pipe(), kNewSessionWith, handler());
  ASSERT_TRUE(plain) << host().get<int32_t>(pipe(), "Error");
  WholeSession(plain, 3000);
  Call<void>(plain, kDisconnect);
}

// More than 255 LTs from the device: its sequence numbers wrap, as the desktop's do in a package.
class MnpLongWalkTest : public MnpTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = MnpTest::DeviceOptions();
    // With at least one LT for each entry, 300 entries take the device past 255 with 45 to spare.
    o.content.entries = 300;
    return o;
  }
};

TEST_F(MnpLongWalkTest, CursorWalkPastSequenceNumber255) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref query = Frame(session);
  SetSlot(query, "indexPath", Sym(session, "sortOn"));
  host::Ref cursor = Call(session, kQuerySoup, Str(session, "Names"), query);
  ASSERT_TRUE(cursor) << SessionError(session);
  int walked = 0;
  for (host::Ref e = Call(cursor, kCurrentEntry); e && !Call<bool>(e, "IsNIL() as Boolean"); e = Call(cursor, kNextEntry)) {
    ASSERT_TRUE(Slot(e, "sortOn")) << walked;
    if (++walked > 300) break;
  }
  // A failed step gives an empty reference and ends the loop early, so a fault at the wrap shows
  // up here as a short count together with the session's error.
  EXPECT_EQ(walked, 300) << SessionError(session);
  Call<void>(cursor, kCursorClose);
  cursor.reset();
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
}

#if !defined(_WIN32)
// A pseudo-terminal pair: the library opens the slave end as serial port 1 (DIL2_SERIAL_1), the
// simulated Newton serves on the master end.
class SerialMnpTest : public MnpTest {
 protected:
  void SetUp() override {
    MnpTest::SetUp();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave end cannot be opened until grantpt and unlockpt have both been done on the master.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname may return a static buffer that a later call overwrites, so the name is copied into
    // a string.
    slave_ = ptsname(master);
    // Held open and raw for the whole test, so that the line is raw before the library opens it
    // and the master never reads the end of a slave that nobody holds.
    holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(holder_, &t), 0);
    // In its default mode a terminal echoes input, translates line ends and acts on control
    // characters, which would damage binary frames.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(holder_, TCSANOW, &t), 0);
    std::string error;
    // The transport takes over the master, so TearDown resets line_ and closes no descriptor but
    // holder_.
    line_ = sim::AdoptSerial(master, &error);
    ASSERT_TRUE(line_) << error;
    // Has to be set before SerialSession opens port 1, which is looked up through this variable.
    setenv("DIL2_SERIAL_1", slave_.c_str(), 1);
  }
  void TearDown() override {
    // The base teardown runs while the line and the variable are still in place.
    MnpTest::TearDown();
    line_.reset();
    // holder_ is still -1 if SetUp stopped early, as TearDown runs even then.
    if (holder_ >= 0) ::close(holder_);
    unsetenv("DIL2_SERIAL_1");
  }

  // OpenSerial, Listen, the device's LR, ConnectionRequest, NewSession.
  host::Ref SerialSession() {
    // The pipe is made and opened once; later calls skip to Listen, which is how the second
    // session reuses it.
    if (!pipe()) {
      pipe() = host().make("NewtonDILPipe");
      EXPECT_TRUE(Call<bool>(pipe(), kOpenSerial, 1, 38400)) << host().get<int32_t>(pipe(), "Error");
      EXPECT_EQ(host().get<int32_t>(pipe(), "ConnectionType"), 2);
      EXPECT_EQ(host().get<std::string>(pipe(), "ConnectionName"), "Serial MNP");
    }
    // Listen gives false once after a connection, then listens again.
    EXPECT_TRUE(WaitFor([&] { return Call<bool>(pipe(), kListen); })) << host().get<int32_t>(pipe(), "Error");
    // The device starts only once the pipe listens, so that its LR finds a listener.
    // ConnectionRequest is then polled for up to 20 s, the same as the device's open_limit.
    runner().ServeLine(*line_);
    EXPECT_TRUE(WaitFor([&] { return Call<bool>(pipe(), kConnectionRequest); }, 20s)) << "no device called";
    host::Ref session = Call(pipe(), kNewSessionWith, handler());
    EXPECT_TRUE(session) << host().get<int32_t>(pipe(), "Error");
    return session;
  }

  std::string slave_;
  int holder_ = -1;
  std::unique_ptr<sim::Transport> line_;
};

TEST_F(SerialMnpTest, WholeSessionOverAPseudoTerminal) {
  EXPECT_TRUE(host().callGlobal<bool>(kHasSerial));
  host::Ref session = SerialSession();
  ASSERT_TRUE(session);
  WholeSession(session, 40000);
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(reports().empty());
}

TEST_F(SerialMnpTest, SecondSessionOnTheSamePipe) {
  // The second round finds pipe() set and goes over the same open port. Finish at the end of a
  // round lets the first device stop before line_ is served again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host::Ref session = SerialSession();
    ASSERT_TRUE(session);
    WholeSession(session, 2000);
    Call<void>(session, kDisconnect);
    session.reset();
    EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  }
}
#endif

}  // namespace
}  // namespace e2e
