// Desktops of the older kind and slow or silent ones: the package-load sequence over every
// transport, packets that take long on a slow line, and the device's own end of a silent session.
#include <gtest/gtest.h>

#include <thread>

#include "dock/mnp_desktop.h"
#include "dock/scripted_desktop.h"
#include "sim/serial_transport.h"
#include "sim/tcp_transport.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <stdlib.h>
#  include <unistd.h>
#endif

namespace sim::testing {
namespace {

using std::chrono::milliseconds;

enum class Line { kMemory, kTcp, kMnpOverTcp, kSerial };

const char* LineName(Line l) {
  switch (l) {
    case Line::kMemory: return "memory";
    case Line::kTcp: return "TCP";
    case Line::kMnpOverTcp: return "MNP inside TCP";
    case Line::kSerial: return "serial";
  }
  return "?";
}

// A package file of exactly `size` bytes.
Bytes PackageOfSize(const std::string& name, size_t size) {
  size_t fixed = MakePackage(name, {}).size();
  Bytes payload(size - fixed);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  Bytes package = MakePackage(name, payload);
  EXPECT_EQ(package.size(), size);
  return package;
}

// The device serving one connection on the given line, and the desktop's raw end of it (with
// MNP, the desktop's MNP link over that end).
class Connection {
 public:
  Connection(Line line, SimulatorOptions options) : sim_(PrepareOptions(line, std::move(options))) {
    std::string error;
    if (line == Line::kMemory) {
      thread_ = std::thread([this] { end_ = sim_.Serve(link_.device()); });
      desktop_ = &link_.desktop();
    } else if (line == Line::kTcp || line == Line::kMnpOverTcp) {
      listener_ = TcpListener::OpenLoopback(&error);
      EXPECT_TRUE(listener_) << error;
      if (!listener_) return;
      uint16_t port = listener_->port();
      thread_ = std::thread([this, port] {
        device_line_ = ConnectTcp("127.0.0.1", port, milliseconds(2000));
        if (device_line_) end_ = sim_.Serve(*device_line_);
      });
      desktop_line_ = listener_->Accept(milliseconds(5000));
      EXPECT_TRUE(desktop_line_);
      desktop_ = desktop_line_.get();
    } else {
#if !defined(_WIN32)
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(master, 0);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
      std::string slave = ptsname(master);
      desktop_line_ = AdoptSerial(master, &error);
      EXPECT_TRUE(desktop_line_) << error;
      device_line_ = OpenSerial(slave, 38400, &error);
      EXPECT_TRUE(device_line_) << error;
      if (!desktop_line_ || !device_line_) return;
      thread_ = std::thread([this] { end_ = sim_.Serve(*device_line_); });
      desktop_ = desktop_line_.get();
#endif
    }
    if (desktop_ && sim_.options().mnp.enabled) {
      // Stop and wait, as the serial package installers run.
      mnp_ = std::make_unique<MnpDesktop>(*desktop_, MnpDesktop::Options{1, true, milliseconds(200), true, 256, {}});
      EXPECT_TRUE(mnp_->Open());
      desktop_ = mnp_.get();
    }
    if (desktop_) dock_ = std::make_unique<ScriptedDesktop>(*desktop_);
  }
  ~Connection() {
    if (thread_.joinable()) {
      if (desktop_line_) desktop_line_->Close(CloseMode::kEnd);
      link_.desktop().Close(CloseMode::kEnd);
      sim_.Stop();
      thread_.join();
    }
  }
  bool ready() const { return dock_ != nullptr; }
  ScriptedDesktop& dock() { return *dock_; }
  Transport& raw() { return *desktop_; }
  Simulator& sim() { return sim_; }
  SessionEnd Join() {
    if (thread_.joinable()) thread_.join();
    return end_;
  }

 private:
  static SimulatorOptions PrepareOptions(Line line, SimulatorOptions o) {
    if (line == Line::kMnpOverTcp || line == Line::kSerial) {
      o.mnp.enabled = true;
      o.mnp.retransmit_after = milliseconds(100);
      o.mnp.retries = 40;
    }
    return o;
  }

  Simulator sim_;
  MemoryLink link_;
  std::unique_ptr<TcpListener> listener_;
  std::unique_ptr<Transport> device_line_;
  std::unique_ptr<Transport> desktop_line_;
  Transport* desktop_ = nullptr;
  std::unique_ptr<MnpDesktop> mnp_;
  std::unique_ptr<ScriptedDesktop> dock_;
  SessionEnd end_ = SessionEnd::kStopped;
  std::thread thread_;
};

// `lpkg` as the serial installers send it: the header on its own, then the data in 256-byte
// pieces, the last padded to four.
void SendPackageInPieces(ScriptedDesktop& d, const Bytes& package) {
  d.SendBytes(Cat({Hex("6E657774 646F636B 6C706B67"), Long(static_cast<uint32_t>(package.size()))}));
  for (size_t at = 0; at < package.size(); at += 256) {
    Bytes piece(package.begin() + static_cast<std::ptrdiff_t>(at),
                package.begin() + static_cast<std::ptrdiff_t>(std::min(package.size(), at + 256)));
    if (at + 256 >= package.size())
      while ((at + piece.size()) % 4 != 0) piece.push_back(0);
    d.SendBytes(piece);
  }
}

bool Installed(Simulator& sim, const std::string& name, const Bytes& bytes) {
  bool found = false;
  sim.WithDevice([&](Device& d) {
    for (const Package& p : d.stores()[0]->packages) found = found || (p.name == name && p.bytes == bytes);
  });
  return found;
}

// A 2.x device takes the sequence the serial package installers use: dock 4, name, stim, dres, lpkg.
TEST(OlderDesktop, PackageLoadSequenceOnEveryLine) {  // the device answered stim with -28012 and hung up
  std::vector<Line> lines = {Line::kMemory, Line::kTcp, Line::kMnpOverTcp};
#if !defined(_WIN32)
  lines.push_back(Line::kSerial);
#endif
  for (Line line : lines) {
    for (size_t size : {size_t{512}, size_t{200 * 1024}}) {
      SCOPED_TRACE(std::string(LineName(line)) + ", " + std::to_string(size) + " bytes");
      Connection c(line, SmallDevice());
      ASSERT_TRUE(c.ready());
      ScriptedDesktop& d = c.dock();
      Reply rtdk = d.Receive();
      EXPECT_EQ(Cat({Long(rtdk.command), rtdk.data}), Hex("7274646B 00000009"));
      d.SendBytes(Hex("6E657774 646F636B 646F636B 00000004 00000004"));  // dock: load a package
      Reply name = d.Receive();
      ASSERT_EQ(name.command, Cmd("name"));
      EXPECT_EQ(name.Code(), 72);  // a 2.x device's 18 words
      d.SendBytes(Hex("6E657774 646F636B 7374696D 00000004 0000001E"));  // stim 30
      Reply opened = d.Receive();
      EXPECT_EQ(opened.command, Cmd("dres"));
      ASSERT_EQ(opened.Code(), 0);
      Bytes package = PackageOfSize("Installer " + std::to_string(size), size);
      SendPackageInPieces(d, package);
      Reply result = d.Receive(std::chrono::seconds(20));
      EXPECT_EQ(result.command, Cmd("dres"));
      EXPECT_EQ(result.Code(), 0);
      d.SendBytes(Hex("6E657774 646F636B 64697363 00000000"));
      EXPECT_EQ(c.Join(), SessionEnd::kDisconnected);
      EXPECT_TRUE(Installed(c.sim(), "Installer " + std::to_string(size), package));
    }
  }
}

TEST(OlderDesktop, PackageLoadSequenceNeedsADeviceWithoutPassword) {
  SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  Connection c(Line::kMemory, o);
  ScriptedDesktop& d = c.dock();
  d.Receive();
  ASSERT_EQ(d.Ask("dock", Long(4)).command, Cmd("name"));
  Reply r = d.Ask("stim", Long(30));
  EXPECT_EQ(r.command, Cmd("dres"));
  EXPECT_EQ(r.Code(), -28022);
  EXPECT_EQ(c.Join(), SessionEnd::kHandshakeFailed);
}

// A packet that takes longer than the deadline in all is alive while its bytes keep coming;
// a silence as long as the deadline inside it still ends it.
TEST(OlderDesktop, PacketDeadlineIsForSilence) {  // a package taking longer than 30 s in all was cut
  struct Case {
    Line line;
    bool mnp;
    milliseconds pause;  // between pieces, against a deadline of 120 ms
    bool installs;
  } cases[] = {
      {Line::kMemory, false, milliseconds(30), true},
      {Line::kMemory, true, milliseconds(30), true},
      {Line::kMemory, false, milliseconds(400), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mnp ? "MNP" : "plain") + ", pause " + std::to_string(k.pause.count()) + " ms");
    SimulatorOptions o = SmallDevice();
    o.packet_deadline = milliseconds(120);
    if (k.mnp) {
      o.mnp.enabled = true;
      o.mnp.retransmit_after = milliseconds(60);
      o.mnp.retries = 40;
    }
    Connection c(k.line, o);
    ASSERT_TRUE(c.ready());
    ScriptedDesktop& d = c.dock();
    ASSERT_TRUE(d.Dock());
    Bytes package = PackageOfSize("Paced", 1024);
    Bytes packet = Cat({Hex("6E657774 646F636B 6C706B67"), Long(1024), package});
    // Twelve pieces: at 30 ms apart the packet takes about three times the deadline.
    size_t piece = packet.size() / 12 + 1;
    auto started = std::chrono::steady_clock::now();
    for (size_t at = 0; at < packet.size(); at += piece) {
      if (at > 0) std::this_thread::sleep_for(k.pause);
      d.SendBytes(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                        packet.begin() + static_cast<std::ptrdiff_t>(std::min(packet.size(), at + piece))));
      if (!k.installs && at > 0) break;
    }
    Reply r = d.Receive();
    EXPECT_EQ(r.command, Cmd("dres"));
    if (k.installs) {
      EXPECT_GT(std::chrono::steady_clock::now() - started, milliseconds(240)) << "longer than the deadline";
      EXPECT_EQ(r.Code(), 0);
      d.Send("disc");
      EXPECT_EQ(c.Join(), SessionEnd::kDisconnected);
      EXPECT_TRUE(Installed(c.sim(), "Paced", package));
    } else {
      EXPECT_EQ(r.Code(), -28012);
      EXPECT_EQ(c.Join(), SessionEnd::kProtocolError);
    }
  }
}

// Like a Newton, the device hangs up once the desktop has been silent for the time-out it set;
// every packet starts the wait again, and the device's own limit, when set, holds over stim.
TEST(OlderDesktop, DeviceEndsASilentSessionAfterTheTimeOut) {  // it waited for ever
  {
    Connection c(Line::kMemory, SmallDevice());
    ScriptedDesktop& d = c.dock();
    d.Receive();
    ASSERT_EQ(d.Ask("dock", Long(4)).command, Cmd("name"));
    ASSERT_EQ(d.Ask("stim", Long(1)).Code(), 0);
    std::this_thread::sleep_for(milliseconds(600));
    d.Send("helo");
    auto helo_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Receive(milliseconds(600)).ok) << "the helo started the wait again";
    Reply bye = d.Receive(milliseconds(3000));
    EXPECT_EQ(bye.command, Cmd("disc"));
    EXPECT_GE(std::chrono::steady_clock::now() - helo_at, milliseconds(1000));
    EXPECT_EQ(c.Join(), SessionEnd::kIdle);
  }
  {
    // A desktop that vanishes from an MNP line without a word: the device gives up its disc
    // once the link's retries are spent.
    SimulatorOptions o = SmallDevice();
    o.mnp.enabled = true;
    o.mnp.retransmit_after = milliseconds(40);
    o.mnp.retries = 3;
    Connection c(Line::kMemory, o);
    ScriptedDesktop& d = c.dock();
    d.Receive();
    ASSERT_EQ(d.Ask("dock", Long(4)).command, Cmd("name"));
    ASSERT_EQ(d.Ask("stim", Long(1)).Code(), 0);
    auto gone_at = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Join(), SessionEnd::kIdle);
    EXPECT_GE(std::chrono::steady_clock::now() - gone_at, milliseconds(1000));
  }
  {
    SimulatorOptions o = SmallDevice();
    o.idle_limit = milliseconds(150);
    Connection c(Line::kMemory, o);
    ASSERT_TRUE(c.dock().Dock());  // stim 30
    EXPECT_EQ(c.dock().Receive(milliseconds(2000)).command, Cmd("disc"));
    EXPECT_EQ(c.Join(), SessionEnd::kIdle);
  }
}

}  // namespace
}  // namespace sim::testing
