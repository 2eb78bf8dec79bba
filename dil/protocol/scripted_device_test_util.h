// A device for tests that answers from a written transcript, through session transfer callbacks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dil2.h"

namespace dilproto::testing {

// Bytes from hex text; spaces and line breaks are ignored, ASCII may be given as 'text'.
std::vector<uint8_t> Hex(const std::string& text);

// One Dock packet, its data given as hex/ASCII text as in Hex().
std::vector<uint8_t> Pkt(const char* command, const std::string& data_hex = "");

// Each segment is released once the desktop has written `after` whole packets, so answers
// never arrive before their request.
struct Segment {
  int after;
  std::vector<uint8_t> bytes;
};

// The device's side of a 2.x handshake without a password, for the desktop challenge
// 6423EF02 FBCDC5A5 (DILX_SetChallenge); the desktop has written 6 packets when it ends.
std::vector<Segment> HandshakeScript();
constexpr int kHandshakePackets = 6;

class ScriptedDevice {
 public:
  enum class Cut {
    kEnd,    // the stream ends at the cut: reads and the byte count report the peer gone
    kStall,  // the device goes silent at the cut: reads time out, nothing is available
  };

  explicit ScriptedDevice(std::vector<Segment> script) : script_(std::move(script)) {}

  // Delivers only the first `bytes` bytes of the device's side.
  void CutAfter(size_t bytes, Cut how) {
    cut_ = bytes;
    how_ = how;
  }
  // Hands out at most `n` bytes per bytes-available answer (a trickling device).
  void Trickle(int32_t n) { trickle_ = n; }
  // Offers one byte on every n-th bytes-available call and none on the others (a slow drip).
  void Drip(int n) { drip_ = n; }
  // Makes the bytes-available callback fail, as a custom pipe without that event does.
  void WithoutAvailable() { no_available_ = true; }

  size_t DeviceBytes() const {
    size_t n = 0;
    for (const Segment& s : script_) n += s.bytes.size();
    return n;
  }
  const std::vector<uint8_t>& written() const { return written_; }
  int packets_written() const { return packets_; }
  size_t consumed() const { return pos_; }

  static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user);
  static int32_t DIL2_CALL Available(int32_t* count, void* user);
  static int32_t DIL2_CALL Write(const void* buffer, int32_t count, void* user);

 private:
  size_t Released() const;

  std::vector<Segment> script_;
  std::vector<uint8_t> written_;
  int packets_ = 0;
  size_t pending_ = 0;  // bytes still to come of a packet written in pieces
  size_t pos_ = 0;
  size_t cut_ = SIZE_MAX;
  Cut how_ = Cut::kEnd;
  int32_t trickle_ = 0;
  int drip_ = 0;
  int polls_ = 0;
  bool no_available_ = false;
};

}  // namespace dilproto::testing
