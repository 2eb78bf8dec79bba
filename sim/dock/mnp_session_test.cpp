// The device over MNP: its LR, sessions with desktops of either window, the frame faults, the serial line.
#include <gtest/gtest.h>

#include <thread>

#include "dock/mnp_desktop.h"
#include "dock/scripted_desktop.h"
#include "sim/serial_transport.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <stdlib.h>
#  include <termios.h>
#  include <unistd.h>
#endif

namespace sim::testing {
namespace {

using std::chrono::milliseconds;

const char kNewtonLr[] =
    "16 10 02 26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
    "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00 10 03 B9 BF";

SimulatorOptions MnpDevice(const std::vector<const char*>& faults = {}) {
  SimulatorOptions o = SmallDevice();
  o.mnp.enabled = true;
  o.mnp.retransmit_after = milliseconds(60);
  o.mnp.retries = 40;
  o.handshake_limit = std::chrono::seconds(10);
  for (const char* f : faults) {
    std::string message;
    EXPECT_TRUE(ParseFault(f, &o.faults, &message)) << message;
  }
  return o;
}

// The device serving a memory link with MNP, a desktop's MNP end over the other end, and a
// scripted Dock desktop over that.
class MnpSession {
 public:
  MnpSession(SimulatorOptions device, MnpDesktop::Options desktop)
      : sim_(std::move(device)), mnp_(link_.desktop(), desktop), dock_(mnp_) {
    thread_ = std::thread([this] { end_ = sim_.Serve(link_.device()); });
  }
  ~MnpSession() {
    if (thread_.joinable()) {
      link_.desktop().Close(CloseMode::kEnd);
      sim_.Stop();
      thread_.join();
    }
  }
  SessionEnd Join() {
    if (thread_.joinable()) thread_.join();
    return end_;
  }
  Simulator& sim() { return sim_; }
  MnpDesktop& mnp() { return mnp_; }
  ScriptedDesktop& dock() { return dock_; }

 private:
  Simulator sim_;
  MemoryLink link_;
  MnpDesktop mnp_;
  ScriptedDesktop dock_;
  SessionEnd end_ = SessionEnd::kStopped;
  std::thread thread_;
};

// A session's worth of work: stores, a soup, a package of `package_bytes` and `disc`.
void WholeSession(MnpSession& s, size_t package_bytes) {
  ASSERT_TRUE(s.dock().Dock());
  Reply stores = s.dock().Ask("gsto");
  ASSERT_EQ(stores.command, Cmd("stor"));
  EXPECT_EQ(stores.Object().items().size(), 2u);
  ASSERT_EQ(s.dock().Ask("ssou", Str16("Names")).Code(), 0);
  Reply ids = s.dock().Ask("gids");
  ASSERT_EQ(ids.command, Cmd("sids"));
  EXPECT_EQ(ids.Code(), 12);
  Bytes payload(package_bytes);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  Bytes package = MakePackage("Over MNP", payload);
  ASSERT_EQ(s.dock().Ask("lpkg", package).Code(), 0);
  s.dock().Send("disc");
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
  s.mnp().Pump(milliseconds(50));
  EXPECT_TRUE(s.mnp().device_ld_) << "the device sends LD after disc";
  EXPECT_EQ(s.mnp().ld_reason, 255);
  bool found = false;
  s.sim().WithDevice([&](Device& d) {
    for (const Package& p : d.stores()[0]->packages) found = found || (p.name == "Over MNP" && p.bytes == package);
  });
  EXPECT_TRUE(found);
}

TEST(MnpSession, TheDeviceSendsTheNewtonLinkRequest) {
  MnpSession s(MnpDevice(), {});
  ASSERT_TRUE(s.mnp().Open());
  EXPECT_EQ(s.mnp().device_lr, Hex(kNewtonLr));
  ASSERT_FALSE(s.mnp().acks.empty());
  EXPECT_EQ(s.mnp().acks[0], 0);  // LA 0 confirms the desktop's LR
  EXPECT_EQ(s.mnp().ack_credits[0], 8);
}

TEST(MnpSession, WholeSessionWithDesktopsOfEitherKind) {
  struct Case {
    const char* name;
    MnpDesktop::Options desktop;
  } cases[] = {
      // A window of 8, LTs sent without waiting, no retransmission ever.
      {"window 8, never retransmits", {8, false, milliseconds(100), false, 256, {}}},
      // Stop and wait, as our own desktop runs by default.
      {"window 1, waits for each LA", {1, true, milliseconds(200), true, 256, {}}},
      // A desktop that does not take 256-byte info fields.
      {"window 8, 64-byte info", {8, false, milliseconds(100), false, 64,
                                 Hex("14 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 02")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MnpSession s(MnpDevice(), c.desktop);
    ASSERT_TRUE(s.mnp().Open());
    WholeSession(s, 20000);
    if (c.desktop.info_size == 64) {
      // The device keeps to the size the desktop asked for.
      EXPECT_LE(s.mnp().largest_transfer, 64u);
      EXPECT_GT(s.mnp().largest_transfer, 0u);
    }
    // The window-8 desktop never retransmits: the device must have taken every LT first time.
    if (!c.desktop.retransmit) {
      EXPECT_EQ(s.mnp().bad_frames, 0u);
    }
  }
}

// A long answer goes out as a window of LTs: with the first seven unacknowledged and the eighth
// acknowledged, nothing is sent twice.
TEST(MnpSession, DeviceFillsTheWindowOfAWindow8Desktop) {
  SimulatorOptions o = MnpDevice();
  o.mnp.retransmit_after = milliseconds(2000);
  MnpSession s(std::move(o), {8, false, milliseconds(100), false, 256, {}});
  ASSERT_TRUE(s.mnp().Open());
  ASSERT_TRUE(s.dock().Dock());
  ASSERT_EQ(s.dock().Ask("ssou", Str16("Names")).Code(), 0);
  Reply added = s.dock().Ask("adde", Nsof(Value::Frame().With("sortOn", Value::String(std::string(1800, 'w')))));
  ASSERT_EQ(added.command, Cmd("adid"));
  uint8_t next = static_cast<uint8_t>(s.mnp().transfer_seqs.back() + 1);
  for (int i = 0; i < 7; ++i) s.mnp().withhold_acks_for.push_back(static_cast<uint8_t>(next + i));
  size_t before = s.mnp().transfer_seqs.size();
  Reply entry = s.dock().Ask("rete", Long(static_cast<uint32_t>(added.Code())));
  ASSERT_EQ(entry.command, Cmd("entr"));
  EXPECT_EQ(entry.Object().Get("sortOn"), Value::String(std::string(1800, 'w')));
  std::vector<uint8_t> sent(s.mnp().transfer_seqs.begin() + static_cast<std::ptrdiff_t>(before), s.mnp().transfer_seqs.end());
  ASSERT_GT(sent.size(), 8u) << "the answer takes more than one window";
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], static_cast<uint8_t>(next + i)) << "in order, none twice";
  s.dock().Send("disc");
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
}

TEST(MnpSession, DeviceKeepsSendingItsLrUntilADesktopAnswers) {
  SimulatorOptions o = MnpDevice({"frame-drop:lr:1", "frame-drop:lr:2"});
  MnpSession s(std::move(o), {});
  ASSERT_TRUE(s.mnp().Open());
  EXPECT_EQ(s.mnp().device_lr, Hex(kNewtonLr));
  WholeSession(s, 1000);
}

// Faults on the device's frames against a desktop that retransmits: the session survives each.
TEST(MnpSession, SessionSurvivesEachFrameFault) {
  const char* faults[] = {
      "frame-drop:lt:2", "frame-dup:lt:2",      "frame-corrupt:lt:3", "frame-corrupt:lt:3:0x10",
      "frame-drop:la:5", "frame-dup:la:5",      "frame-corrupt:la:6", "ack-delay:4:150",
      "frame-drop:la:1", "frame-loss:3:3:3:3:7",
  };
  for (const char* f : faults) {
    SCOPED_TRACE(f);
    MnpSession s(MnpDevice({f}), {1, true, milliseconds(80), true, 256, {}});
    ASSERT_TRUE(s.mnp().Open());
    WholeSession(s, 6000);
  }
}

TEST(MnpSession, DuplicateLtIsAckedAndDropped) {
  MnpSession s(MnpDevice({"frame-dup:lt:1"}), {});
  ASSERT_TRUE(s.mnp().Open());
  // rtdk comes twice with the same N(S); the desktop keeps one.
  Reply rtdk = s.dock().Receive();
  ASSERT_EQ(rtdk.command, Cmd("rtdk"));
  s.mnp().Pump(milliseconds(30));
  EXPECT_GE(std::count(s.mnp().transfer_seqs.begin(), s.mnp().transfer_seqs.end(), 1), 2);
  // And the device drops a repeat of the desktop's: one `dock` sent twice is taken once.
  Bytes dock = Cat({Hex("6E657774646F636B"), Long(Cmd("dock")), Long(4), Long(1)});
  Bytes body = Cat({Hex("02 04 01"), dock});
  s.mnp().SendBody(body);
  s.mnp().SendBody(body);
  Reply name = s.dock().Receive();
  EXPECT_EQ(name.command, Cmd("name"));
  s.mnp().Pump(milliseconds(50));
  EXPECT_GE(std::count(s.mnp().acks.begin(), s.mnp().acks.end(), 1), 2) << "the repeat is acknowledged again";
  EXPECT_FALSE(s.dock().Receive(milliseconds(100)).ok) << "and not answered twice";
}

// Reads frames until `done` or `limit`; true when done.
template <class F>
bool PumpUntil(MnpDesktop& d, F done, milliseconds limit = milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    d.Pump(milliseconds(5));
  }
  return true;
}

TEST(MnpSession, DeviceRetransmitsOnTimeOutAndOnANegativeLa) {
  SimulatorOptions o = MnpDevice();
  o.mnp.retransmit_after = milliseconds(1000);
  MnpSession s(std::move(o), {1, false, milliseconds(100), false, 256, {}});
  s.mnp().withhold_acks_for = {1};  // rtdk's LA is lost: the device sends LT 1 again
  ASSERT_TRUE(s.mnp().Open());
  Reply rtdk = s.dock().Receive();
  ASSERT_EQ(rtdk.command, Cmd("rtdk"));
  ASSERT_TRUE(PumpUntil(s.mnp(), [&] { return s.mnp().transfer_seqs.size() >= 2; }));
  EXPECT_EQ(s.mnp().transfer_seqs[1], 1);
  s.dock().Send("dock", Long(1));
  // The name packet is one LT (2); before acking it the desktop says LA 1 again: a negative LA.
  s.mnp().withhold_acks_for = {2};
  ASSERT_EQ(s.dock().Receive().command, Cmd("name"));
  size_t before = s.mnp().transfer_seqs.size();
  auto sent = std::chrono::steady_clock::now();
  s.mnp().SendBody({0x03, 0x05, 0x01, 0x01});
  ASSERT_TRUE(PumpUntil(s.mnp(), [&] { return s.mnp().transfer_seqs.size() > before; }));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(900)) << "sent again before the device's time-out";
  EXPECT_EQ(s.mnp().transfer_seqs[before], 2);
}

TEST(MnpSession, StoppedAcksLeaveTheDesktopUnanswered) {
  MnpSession s(MnpDevice({"ack-stop:1"}), {1, false, milliseconds(100), false, 256, {}});
  ASSERT_TRUE(s.mnp().Open());
  ASSERT_EQ(s.dock().Receive().command, Cmd("rtdk"));
  s.dock().Send("dock", Long(1));   // LT 1: acknowledged
  ASSERT_EQ(s.dock().Receive().command, Cmd("name"));
  size_t acks = s.mnp().acks.size();
  s.dock().Send("dinf", Long(10));  // LT 2: never acknowledged
  s.mnp().Pump(milliseconds(150));
  EXPECT_EQ(s.mnp().acks.size(), acks);
  EXPECT_EQ(s.mnp().unacked(), 1u);
}

TEST(MnpSession, SilentLineSendsAndTakesNothing) {
  MnpSession s(MnpDevice({"silent:1"}), {1, false, milliseconds(100), false, 256, {}});
  ASSERT_TRUE(s.mnp().Open());
  ASSERT_EQ(s.dock().Receive().command, Cmd("rtdk"));
  s.dock().Send("dock", Long(1));  // LT 1: taken, then silence
  s.mnp().Pump(milliseconds(200));
  s.mnp().SendBody({0x02, 0x04, 0x02, 0x00});
  s.mnp().Pump(milliseconds(100));
  const std::vector<uint8_t>& acks = s.mnp().acks;
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 1), 0) << "LT 1 is not acknowledged";
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 2), 0);
  const std::vector<uint8_t>& lts = s.mnp().transfer_seqs;
  EXPECT_EQ(std::count(lts.begin(), lts.end(), 2), 0) << "not even the name packet";
  EXPECT_FALSE(s.mnp().device_ld_);
}

TEST(MnpSession, DeviceSendsLdMidTransfer) {
  MnpSession s(MnpDevice({"send-ld:6:0"}), {8, false, milliseconds(100), false, 256, {}});
  ASSERT_TRUE(s.mnp().Open());
  ASSERT_TRUE(s.dock().Dock());  // five LTs from the desktop
  s.dock().Send("lpkg", MakePackage("Cut", Bytes(5000, 1)));
  s.mnp().Pump(milliseconds(100));
  EXPECT_TRUE(s.mnp().device_ld_);
  EXPECT_EQ(s.mnp().ld_reason, 0);
  EXPECT_EQ(s.Join(), SessionEnd::kLinkClosed);
}

TEST(MnpSession, DesktopLdEndsTheSession) {
  MnpSession s(MnpDevice(), {});
  ASSERT_TRUE(s.mnp().Open());
  ASSERT_TRUE(s.dock().Dock());
  s.mnp().Close(CloseMode::kEnd);
  EXPECT_EQ(s.Join(), SessionEnd::kLinkClosed);
}

TEST(MnpSession, RefusedLinkRequestGetsLdWithItsReason) {
  struct Case {
    const char* lr;
    uint8_t reason;
  } cases[] = {
      {"16 01 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03", 2},
      {"14 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00", 3},  // no fixed-field headers
  };
  for (const Case& c : cases) {
    MnpDesktop::Options o;
    o.link_request = Hex(c.lr);
    MnpSession s(MnpDevice(), o);
    EXPECT_FALSE(s.mnp().Open());
    s.mnp().Pump(milliseconds(30));
    EXPECT_TRUE(s.mnp().device_ld_);
    EXPECT_EQ(s.mnp().ld_reason, c.reason);
    EXPECT_EQ(s.Join(), SessionEnd::kLinkRefused);
  }
}

TEST(MnpSession, DeviceGivesUpASilentLink) {
  SimulatorOptions o = MnpDevice();
  o.mnp.retries = 4;
  o.mnp.retransmit_after = milliseconds(20);
  MnpSession s(std::move(o), {});
  s.mnp().withhold_acks_for.assign(20, 1);  // rtdk is never acknowledged, however often it comes
  ASSERT_TRUE(s.mnp().Open());
  EXPECT_EQ(s.Join(), SessionEnd::kLinkClosed);
}

TEST(MnpSession, NextSessionOnTheSameLine) {
  Simulator sim(MnpDevice());
  MemoryLink link;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SessionEnd end = SessionEnd::kStopped;
    std::thread serving([&] { end = sim.Serve(link.device()); });
    MnpDesktop mnp(link.desktop());
    ScriptedDesktop dock(mnp);
    ASSERT_TRUE(mnp.Open());
    ASSERT_TRUE(dock.Dock());
    dock.Send("disc");
    serving.join();
    EXPECT_EQ(end, SessionEnd::kDisconnected);
    mnp.Pump(milliseconds(30));
    EXPECT_TRUE(mnp.device_ld_);
  }
}

#if !defined(_WIN32)
// The device on a pseudo-terminal by its path, as `newton-sim --serial` opens it; the desktop on
// the master end.
TEST(MnpSerial, SessionOverAPseudoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string error;
  std::unique_ptr<Transport> desktop_line = AdoptSerial(master, &error);
  ASSERT_TRUE(desktop_line) << error;
  std::unique_ptr<Transport> device_line = OpenSerial(slave, 38400, &error);
  ASSERT_TRUE(device_line) << error;
  Simulator sim(MnpDevice());
  SessionEnd end = SessionEnd::kStopped;
  std::thread serving([&] { end = sim.Serve(*device_line); });
  MnpDesktop mnp(*desktop_line);
  ScriptedDesktop dock(mnp);
  ASSERT_TRUE(mnp.Open());
  EXPECT_EQ(mnp.device_lr, Hex(kNewtonLr));
  ASSERT_TRUE(dock.Dock());
  Bytes package = MakePackage("Serial", Bytes(3000, 0x10));  // all DLEs: every byte stuffed
  EXPECT_EQ(dock.Ask("lpkg", package).Code(), 0);
  dock.Send("disc");
  serving.join();
  EXPECT_EQ(end, SessionEnd::kDisconnected);
}

TEST(MnpSerial, Speeds) {
  for (uint32_t ok : {2400u, 9600u, 38400u, 57600u, 115200u, 230400u}) EXPECT_TRUE(SerialSpeedSupported(ok)) << ok;
  for (uint32_t bad : {0u, 300u, 38401u, 460800u}) EXPECT_FALSE(SerialSpeedSupported(bad)) << bad;
  std::string error;
  EXPECT_FALSE(OpenSerial("/dev/null-no-such-line", 38400, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_FALSE(OpenSerial("/dev/null", 1234, &error));
  EXPECT_NE(error.find("speed"), std::string::npos);
}
#endif

}  // namespace
}  // namespace sim::testing
