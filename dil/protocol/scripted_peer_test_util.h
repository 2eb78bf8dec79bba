// A scripted device at the far end of a loopback TCP connection to a library pipe, for tests and
// benchmarks of a session's waits: it answers every request with a canned packet after a delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "socket.h"

namespace dilproto::testing {

struct PeerOptions {
  int64_t delay_us = 0;                 // how long the device waits before each answer
  uint32_t entries = 0;                 // entries a cursor walks before its end; 0: endless
  std::vector<uint8_t> entry_nsof;      // each entry's NSOF stream
};

// Calls in on 127.0.0.1:port, answers the handshake of HandshakeScript() (the desktop challenge
// must be fixed as it says), then one request at a time: 'qury' gives cursor 1, 'crsr' and 'next'
// an entry ('entr' without data past the end, which the desktop reads as nil), 'lpkg' (once all
// its bytes are in) and every other request 'dres' 0; 'disc' or a closed connection ends it.
class ScriptedPeer {
 public:
  ScriptedPeer(uint16_t port, PeerOptions options);
  ~ScriptedPeer();  // closes the connection and joins the device's thread

  // Requests answered since the handshake, and the delay the device actually spent before them.
  int64_t answered() const { return answered_.load(); }
  int64_t waited_us() const { return waited_us_.load(); }

 private:
  void Serve();
  bool Answer(uint32_t command);
  bool Put(const char* command, const std::vector<uint8_t>& data);

  PeerOptions options_;
  dilcomm::Socket socket_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> answered_{0};
  std::atomic<int64_t> waited_us_{0};
  uint32_t position_ = 0;
};

}  // namespace dilproto::testing
