// Test helpers for the MNP link: hex bytes, the Newton's captured LR, and a scripted device that
// answers each frame the desktop sends through a handler, on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_line.h"
#include "mnp_frame.h"

namespace dilcomm::mnptest {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text);
// The LR a Newton sends (window 8, 64-byte N401, both optimisations), as captured.
Bytes NewtonLrBody();
// Writes body as a frame on line.
void SendFrame(ByteLine& line, const Bytes& body);
// The frame bodies that line holds now (waiting up to wait_ms for the first bytes).
std::vector<Bytes> TakeFrames(ByteLine& line, int32_t wait_ms);

class ScriptedDevice {
 public:
  using Handler = std::function<void(const Bytes& body, ScriptedDevice& device)>;
  // Starts reading line on a thread; each good frame goes to handler.
  ScriptedDevice(ByteLine& line, Handler handler);
  ~ScriptedDevice();
  void Send(const Bytes& body) { SendFrame(line_, body); }
  // Every frame seen so far.
  std::vector<Bytes> Seen();
  void Stop();

 private:
  ByteLine& line_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Bytes> seen_;
  std::thread thread_;
};

}  // namespace dilcomm::mnptest
