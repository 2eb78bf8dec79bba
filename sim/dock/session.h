// One docking connection as the device runs it: the handshake, then the desktop's commands.
#ifndef SIM_DOCK_SESSION_H
#define SIM_DOCK_SESSION_H

#include <map>
#include <memory>
#include <string>

#include "device/query.h"
#include "dock/packet_io.h"
#include "sim/simulator.h"

namespace sim {

class DockSession {
 public:
  DockSession(Simulator& sim, Transport& transport);
  SessionEnd Run();

 private:
  enum class Step { kContinue, kEnd };

  // handshake.cpp
  bool Handshake(SessionEnd* end);
  bool HandshakeRead(dock::Packet* p, SessionEnd* end);
  void SendName();

  // session.cpp
  SessionEnd Serve();
  // The desktop's `stim`: how long the device waits without traffic before it ends the session.
  void SetTimeout(uint32_t seconds);
  Step Dispatch(const dock::Packet& p);
  // Commits a Dock-level fault planned for this arrival of `command`; true when it answered.
  bool CommandFault(uint32_t command);
  void Log(const std::string& line);

  // Answers.
  void Result(int32_t code);
  void Long(uint32_t command, uint32_t value);
  void Object(uint32_t command, const Value& value);
  void Raw(uint32_t command, const std::vector<uint8_t>& data);

  // commands_data.cpp: stores, soups, entries.
  Step Stores(const dock::Packet& p);
  Step Soups(const dock::Packet& p);
  Step Entries(const dock::Packet& p);
  // commands_cursor.cpp: queries and cursors.
  Step Queries(const dock::Packet& p);
  // commands_calls.cpp: calls, extensions, packages, time, echo.
  Step Calls(const dock::Packet& p);

  // Helpers shared by the command files.
  bool NeedLongs(const dock::Packet& p, size_t count);  // answers kBadCommandLength when short
  bool NeedSoup();                                       // answers kBadCurrentSoup when none
  bool DecodeOne(const dock::Packet& p, size_t offset, Value* v);  // answers the decode error
  Value StoreFrame(const Store& s, bool with_info) const;

  Simulator& sim_;
  Device& device_;
  FaultyTransport transport_;
  dock::PacketChannel channel_;
  Store* store_ = nullptr;
  Soup* soup_ = nullptr;
  std::map<int32_t, std::unique_ptr<Cursor>> cursors_;
  int32_t next_cursor_ = 1;
  std::map<uint32_t, Value> extensions_;
  std::map<uint32_t, uint32_t> arrivals_;
  std::string status_text_;
  std::chrono::milliseconds idle_limit_;  // 0: none
};

}  // namespace sim

#endif
