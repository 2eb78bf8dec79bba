// A desktop written in the tests from the Dock protocol's bytes, to drive the simulated Newton.
#ifndef SIM_DOCK_SCRIPTED_DESKTOP_H
#define SIM_DOCK_SCRIPTED_DESKTOP_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dock/newton_des.h"
#include "sim/memory_link.h"
#include "sim/simulator.h"
#include "sim/value.h"

namespace sim::testing {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* text);
uint32_t Cmd(const char* four);
Bytes Long(uint32_t v);
Bytes Str16(const std::string& utf8);   // UTF-16BE with its terminator
Bytes Nsof(const Value& v);             // through the frame library
Value FromNsof(const Bytes& b, size_t offset = 0);
Bytes Cat(std::initializer_list<Bytes> parts);
uint32_t WordAt(const Bytes& b, size_t at);  // the big-endian 32-bit word at `at`

struct Reply {
  bool ok = false;  // a whole packet arrived
  uint32_t command = 0;
  Bytes data;
  int32_t Code() const;   // the int32 of a dres or any 4-byte answer
  Value Object() const;   // the NSOF object of the answer
};

class ScriptedDesktop {
 public:
  explicit ScriptedDesktop(Transport& t) : t_(t) {}
  void Send(const char* command, const Bytes& data = {});
  void SendIndeterminate(const char* command, const Bytes& data);
  void SendBytes(const Bytes& bytes);
  Reply Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Sends a command and returns the answer.
  Reply Ask(const char* command, const Bytes& data = {}) {
    Send(command, data);
    return Receive();
  }
  // The 2.x handshake with the worked desktop challenge; true when the session opened.
  bool Dock(const std::string& password = "");

  dock::Block desktop_challenge{0x6423EF02u, 0xFBCDC5A5u};
  uint32_t desktop_type = 1;  // what dinf declares: 0 Mac, 1 Windows
  uint32_t icons = 63;        // the wicn mask
  dock::Block newton_challenge;
  Reply name;  // the device's name packet

 private:
  Transport& t_;
  Bytes pending_;
};

// A simulator serving the device end of a memory link in a thread of its own.
class SimulatorThread {
 public:
  explicit SimulatorThread(SimulatorOptions options = {});
  ~SimulatorThread();
  SessionEnd Join();  // waits for Serve to end
  Simulator& sim() { return sim_; }
  MemoryLink& link() { return link_; }
  ScriptedDesktop& desktop() { return desktop_; }

 private:
  Simulator sim_;
  MemoryLink link_;
  ScriptedDesktop desktop_;
  SessionEnd end_ = SessionEnd::kStopped;
  std::thread thread_;
  bool joined_ = false;
};

// A desktop serving one folder of packages in the Mac form to the owner's browse: every file
// listed, each `lpkg` sent as a header and 256-byte pieces with a look for the device's `opca`
// between them.
class FolderDesktop {
 public:
  explicit FolderDesktop(ScriptedDesktop& d) : d_(d) {}
  std::map<std::string, Bytes> files;
  int32_t refuse_browse = 0;     // dres for rtbr
  int32_t refuse_pick = 0;       // dres for lpfl
  bool malformed_path = false;   // answer dpth with an array of integers
  std::vector<std::string> got;  // the device's commands in order
  int cancels_mid_transfer = 0;

  // Answers until the device sends disc (true) or is silent for `silence`.
  bool Serve(std::chrono::milliseconds silence = std::chrono::milliseconds(1000));

 private:
  Value Path() const;
  Value Listing() const;
  Value Info(const std::string& name);
  ScriptedDesktop& d_;
};

// Small options for quick tests: a few entries of each kind.
SimulatorOptions SmallDevice();

}  // namespace sim::testing

#endif
