// A desktop's transcript cut at every byte, and damaged byte by byte: the device always ends.
#include <gtest/gtest.h>

#include "dock/scripted_desktop.h"

namespace sim::testing {
namespace {

// Builds one complete desktop session as raw bytes and plays it to a simulated device: whole, cut
// short at each length, and with each byte altered. Transcript puts the packets in session order;
// Replay writes a byte string, ends the link and waits for the device to finish. The fixed
// challenge lets the password answer be computed before the device says anything.
Bytes Packet(const char* command, const Bytes& data) {
  // The length field counts the data without padding: 5 data bytes make 21 bytes in all, padded to
  // 24, and the field still says 5.
  Bytes p = Cat({Hex("6E657774646F636B"), Long(Cmd(command)), Long(static_cast<uint32_t>(data.size())), data});
  while (p.size() % 4) p.push_back(0);
  return p;
}

constexpr uint64_t kNewtonChallenge = 0x0123456789ABCDEFull;

// What a desktop sends in a short session with a device without password, whose challenge is
// kNewtonChallenge.
Bytes Transcript() {
  // These two words are kNewtonChallenge split into high and low halves, so they must change
  // together with it.
  dock::Block proof = *dock::NewtonEncrypt(*dock::NewtonPasswordKey(""), {0x01234567u, 0x89ABCDEFu});
  Value query = Value::Frame()
                    .With("soupName", Value::String("Names"))
                    .With("querySpec", Value::Frame().With("indexPath", Value::Symbol("sortOn")));
  return Cat({
      Packet("dock", Long(1)),
      Packet("dinf", Cat({Long(10), Long(1), Long(1), Long(2), Long(1), Long(0)})),
      Packet("wicn", Long(63)),
      Packet("stim", Long(30)),
      Packet("pass", Cat({Long(proof.hi), Long(proof.lo)})),
      Packet("dsnc", {}),
      Packet("gsto", {}),
      Packet("ssou", Str16("Names")),
      Packet("gids", {}),
      Packet("rete", Long(0)),
      Packet("adde", Nsof(Value::Frame().With("sortOn", Value::String("Zuse")))),
      Packet("qury", Nsof(query)),
      Packet("next", Long(1)),
      Hex("6E657774646F636B 6367666E FFFFFFFF 02 07 06 5374724C656E 02 05 01 08 06 00410042 0000"),
      Packet("lpkg", MakePackage("P", {1, 2})),
      Packet("disc", {}),
  });
}

SimulatorOptions Device() {
  SimulatorOptions o = SmallDevice();
  o.fixed_newton_challenge = kNewtonChallenge;
  return o;
}

SessionEnd Replay(const Bytes& bytes) {
  SimulatorOptions o = Device();
  o.packet_deadline = std::chrono::milliseconds(2000);
  SimulatorThread s(o);
  s.link().desktop().Write(bytes.data(), bytes.size());
  s.link().desktop().Close(CloseMode::kEnd);
  return s.Join();
}

TEST(HostileDesktop, WholeTranscriptDisconnects) {
  Bytes t = Transcript();
  SimulatorThread s(Device());
  s.link().desktop().Write(t.data(), t.size());
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
  EXPECT_EQ(s.sim().device().DefaultStore()->packages.size(), 1u);
}

TEST(HostileDesktop, CutAtEveryByte) {
  Bytes t = Transcript();
  // n stops one short of the full size, so even the longest cut lacks the last byte of disc.
  for (size_t n = 0; n < t.size(); ++n) {
    SessionEnd end = Replay(Bytes(t.begin(), t.begin() + static_cast<long>(n)));
    EXPECT_NE(end, SessionEnd::kDisconnected) << n;
  }
}

TEST(HostileDesktop, EveryByteDamaged) {
  Bytes t = Transcript();
  for (size_t i = 0; i < t.size(); ++i) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes damaged = t;
      // A 0x6E becomes 0x6F, 0xEE or 0x91, each time in a fresh copy, so a single byte is wrong
      // per run.
      damaged[i] ^= mask;
      Replay(damaged);  // ends, whatever the damage; the sanitizer builds watch the rest
    }
  }
}

}  // namespace
}  // namespace sim::testing
