// The captured browse and install of a real Newton, played by a device at the far end of a
// loopback TCP connection to a library pipe and over an MNP link on a lossy in-memory line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "browse_test_util.h"
#include "dil2.h"
#include "dil2_ext.h"
#include "memory_line.h"
#include "mnp_link.h"
#include "scripted_device_test_util.h"
#include "socket.h"

namespace {

using dilcomm::MemoryLine;
using dilcomm::MnpLink;
using dilcomm::NowMs;
using dilproto::testing::Bytes;
using dilproto::testing::HandshakeScript;
using dilproto::testing::kHandshakePackets;
using dilproto::testing::MakePackage;
using dilproto::testing::NsofString;
using dilproto::testing::Pkt;
using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;
using dilproto::testing::TempFolder;

// Replays one captured install over two transports and checks that the same result comes out.
// CapturedScript says what the Newton sends and when; a Bridge plays it on its own thread at the
// far end, while the test thread idles the session in Serve. The fixture points the process-wide
// settings at a temporary folder and log. Each test stops the Bridge before ExpectInstalled reads
// what the device received. This limit bounds Serve and each MNP call.
constexpr int64_t kCallMs = 20000;

// The Newton's side of the captured session after the handshake, each packet released once the
// desktop has answered the one before ('opdn' comes first, at the desktop's first idle call).
std::vector<Segment> CapturedScript() {
  std::vector<Segment> s = HandshakeScript();
  // n is how many desktop packets must have come before a segment is released. The first two share
  // a count, one past the handshake for 'opdn'; six steps then bring n to kHandshakePackets + 7,
  // which kCapturedDesktopPackets must match.
  int n = kHandshakePackets + 1;
  s.push_back({n, Pkt("helo")});
  s.push_back({n, Pkt("rtbr", "02 07 08 'packages'")});
  s.push_back({++n, Pkt("dpth")});
  s.push_back({++n, Pkt("gfil")});
  s.push_back({++n, Pkt("gfin", NsofString("test.pkg"))});
  s.push_back({++n, Pkt("lpfl", NsofString("test.pkg"))});
  s.push_back({++n, Pkt("dres", "00000000")});  // to 'sdef'
  s.push_back({++n, Pkt("dres", "00000000")});  // to 'lpkg': installed
  return s;
}
constexpr int kCapturedDesktopPackets = kHandshakePackets + 7;  // opdn dres path file finf sdef lpkg

// Moves bytes between a scripted device and a transport, handing the device one packet per
// write (it counts packets by the writes that start them); runs on its own thread.
class Bridge {
 public:
  using Move = std::function<int32_t(uint8_t*, size_t, size_t*)>;  // reads what is there
  using Send = std::function<bool(const uint8_t*, size_t)>;
  Bridge(std::vector<Segment> script, Move receive, Send send)
      : script_(std::move(script)), receive_(std::move(receive)), send_(std::move(send)) {
    // Started in the constructor's body, when every member is already built, since Run uses them
    // at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~Bridge() { Stop(); }
  // May be called again, as the destructor does: after the first join the thread is no longer
  // joinable. Once it returns, no other thread touches script_.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const ScriptedDevice& script() const { return script_; }

 private:
  void Run() {
    std::vector<uint8_t> buf(1 << 16);
    while (!stop_) {
      bool moved = false;
      size_t got = 0;
      // A failed receive or send ends the thread quietly; the test notices through the missing log
      // line.
      if (receive_(buf.data(), buf.size(), &got) != 0) break;
      if (got > 0) {
        Deliver(buf.data(), got);
        moved = true;
      }
      int32_t avail = 0;
      ScriptedDevice::Available(&avail, &script_);
      if (avail > 0) {
        ScriptedDevice::Read(buf.data(), avail, &script_);
        if (!send_(buf.data(), static_cast<size_t>(avail))) break;
        moved = true;
      }
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The transport may cut the stream anywhere, but one write to the device must never span two
  // packets, or its count would fall behind. packet_left_ is what the current packet still lacks,
  // 0 at a boundary. The 2488-byte package makes a packet of 2504: if 1000 bytes arrive first,
  // they are written and 1504 remain.
  void Deliver(const uint8_t* data, size_t size) {
    in_.insert(in_.end(), data, data + size);
    size_t at = 0;
    while (at < in_.size()) {
      if (packet_left_ == 0) {
        // A header is held back until whole, since its last four bytes give the length.
        if (in_.size() - at < 16) break;
        uint32_t length = uint32_t{in_[at + 12]} << 24 | uint32_t{in_[at + 13]} << 16 | uint32_t{in_[at + 14]} << 8 |
                          in_[at + 15];
        packet_left_ = 16 + length + (4 - length % 4) % 4;
      }
      size_t n = std::min(packet_left_, in_.size() - at);
      ScriptedDevice::Write(in_.data() + at, static_cast<int32_t>(n), &script_);
      at += n;
      packet_left_ -= n;
    }
    // What stays is less than one header, the start of the next packet.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  ScriptedDevice script_;
  Move receive_;
  Send send_;
  std::vector<uint8_t> in_;
  size_t packet_left_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BrowseTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(CD_Startup(), 0);
    ASSERT_EQ(PD_Startup(), 0);
    DILX_SetChallenge(1, 0x6423EF02, 0xFBCDC5A5);  // the challenge HandshakeScript() answers
    package_ = MakePackage(2488);
    folder_.Write("test.pkg", package_);
    // Beside the folder, not in it, so the log is not among the files served; TearDown must
    // therefore remove it by itself.
    log_ = folder_.path() + ".log";
    DILX_SetPackageFolder(folder_.path().c_str());
    DILX_SetDesktopType(0);
    DILX_SetBrowseLog(log_.c_str());
  }
  void TearDown() override {
    // The settings outlive the fixture, so each goes back to its environment variable for the
    // tests that follow.
    DILX_SetPackageFolder(nullptr);
    DILX_SetDesktopType(-1);
    DILX_SetBrowseLog(nullptr);
    DILX_SetChallenge(0, 0, 0);
    std::remove(log_.c_str());
    PD_Shutdown();
    CD_Shutdown();
    FD_Shutdown();
  }

  // Idles until the Newton has had every answer and its install result was read.
  void Serve(DILSession s, const Bridge& device) {
    for (int64_t until = NowMs() + kCallMs; NowMs() < until;) {
      ASSERT_EQ(PD_Idle(s), 0);
      // Both conditions are needed: the desktop's last packet, 'lpkg', is written before the
      // Newton's result to it is read and logged. Running out of time is no failure here;
      // ExpectInstalled then finds the log incomplete. A failed ASSERT leaves only this function,
      // not the test.
      if (device.script().packets_written() >= kCapturedDesktopPackets && Log().find("installed") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void ExpectInstalled(const Bridge& device) {
    EXPECT_EQ(Log(), "browse\nsend\ttest.pkg\t2488\ninstalled\ttest.pkg\t0\n");
    const std::vector<uint8_t>& got = device.script().written();
    // 000009B8 is 2488, the size SetUp gives the package, and the two must change together. As a
    // multiple of 4 it needs no padding.
    Bytes lpkg = dilproto::testing::Hex("'newtdock' 'lpkg' 000009B8");
    lpkg.insert(lpkg.end(), package_.begin(), package_.end());
    EXPECT_NE(std::search(got.begin(), got.end(), lpkg.begin(), lpkg.end()), got.end());
  }

  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempFolder folder_;
  Bytes package_;
  std::string log_;
};

// user points at the test's DILPipe variable, which must therefore outlive the session.
int32_t DIL2_CALL PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t DIL2_CALL PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t DIL2_CALL PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

TEST_F(BrowseTransportTest, CapturedInstallOverTcp) {
#ifdef _WIN32
  _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
  DILPipe pipe = 0;
  ASSERT_EQ(CD_CreateTCP(&pipe, 0), 0);
  int32_t port = 0;
  // The pipe was created with port 0, so the test has to ask which port to connect to.
  ASSERT_EQ(DILX_GetTCPPort(pipe, &port), 0);
  ASSERT_EQ(CD_StartListening(pipe), 0);
  dilcomm::SocketSystemStart();
  dilcomm::Socket socket;
  ASSERT_EQ(dilcomm::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000, &socket), dilcomm::SockResult::kOk);
  {
    // The inner scope ends the Bridge before the socket is closed, since its thread uses the
    // socket by reference.
    Bridge device(
        CapturedScript(),
        [&socket](uint8_t* b, size_t n, size_t* got) -> int32_t {
          *got = 0;
          // Nothing to read is 0 with *got at 0, not an error, so Run goes on to its sending half.
          if (socket.Pending() == 0 && socket.WaitReadable(0) != dilcomm::SockResult::kOk) return 0;
          return socket.ReadSome(b, n, got) == dilcomm::SockResult::kOk ? 0 : -1;
        },
        [&socket](const uint8_t* b, size_t n) { return socket.WriteAll(b, n, 5000) == dilcomm::SockResult::kOk; });
    for (int i = 0; i < 5000 && CD_GetState(pipe) != kCDStatePending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(CD_Accept(pipe), 0);
    DILSession s = 0;
    ASSERT_EQ(PD_CreateSession(&s, &PipeRead, &PipeAvail, &PipeWrite, &pipe, ""), 0);
    Serve(s, device);
    device.Stop();
    ExpectInstalled(device);
    PD_Dispose(s);
  }
  socket.Close();
  CD_Disconnect(pipe);
  CD_Dispose(pipe);
  dilcomm::SocketSystemStop();
}

int32_t DIL2_CALL LinkRead(void* buffer, int32_t count, void* user) {
  // The link takes a deadline, not a duration, hence the current time is added at each call.
  return static_cast<MnpLink*>(user)->Read(static_cast<uint8_t*>(buffer), static_cast<size_t>(count), NowMs() + kCallMs);
}
int32_t DIL2_CALL LinkAvailable(int32_t* count, void* user) {
  size_t n = 0;
  int32_t rc = static_cast<MnpLink*>(user)->Available(&n);
  *count = static_cast<int32_t>(n);
  return rc;
}
int32_t DIL2_CALL LinkWrite(const void* buffer, int32_t count, void* user) {
  if (count < 0) return 0;
  return static_cast<MnpLink*>(user)->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count), NowMs() + kCallMs);
}

TEST_F(BrowseTransportTest, CapturedInstallOverMnp) {
  // Short times keep the waits for lost frames small against the limit of kCallMs.
  dilcomm::SetMnpRetransmitMs(10);
  dilcomm::SetMnpAckMs(20);
  MemoryLine line;
  line.desktop().SetFaults({0.01, 0.01, 5});
  line.device().SetFaults({0.01, 0.01, 9});
  MnpLink newton(line.device(), 8);
  // Call and Accept are the two ends of one link setup and each needs the other, so Call runs on
  // its own thread. It is joined before newton is looked at.
  std::thread call([&newton] {
    newton.Call(dilproto::testing::Hex("26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
                                       "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00"),
                NowMs() + kCallMs);
  });
  MnpLink desktop(line.desktop());
  ASSERT_EQ(desktop.Accept(NowMs() + kCallMs), 0);
  call.join();
  ASSERT_TRUE(newton.up());
  {
    Bridge device(
        CapturedScript(),
        [&newton](uint8_t* b, size_t n, size_t* got) -> int32_t {
          size_t avail = 0;
          *got = 0;
          newton.Available(&avail);
          // Asks for no more than has arrived, and no more than the buffer holds, so Read need not
          // wait and delay the sending half.
          avail = std::min(avail, n);
          if (avail == 0) return 0;
          int32_t rc = newton.Read(b, avail, NowMs() + kCallMs);
          if (rc == 0) *got = avail;
          return rc;
        },
        [&newton](const uint8_t* b, size_t n) { return newton.Write(b, n, NowMs() + kCallMs) == 0; });
    DILSession s = 0;
    ASSERT_EQ(PD_CreateSession(&s, &LinkRead, &LinkAvailable, &LinkWrite, &desktop, ""), 0);
    Serve(s, device);
    // Stopped before the checks, so the device's written bytes no longer change while they are
    // searched.
    device.Stop();
    ExpectInstalled(device);
    PD_Dispose(s);
  }
  dilcomm::SetMnpRetransmitMs(0);
  dilcomm::SetMnpAckMs(0);
}

}  // namespace
