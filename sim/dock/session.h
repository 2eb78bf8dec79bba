// One docking connection as the device runs it: the handshake, then the desktop's commands.
#ifndef SIM_DOCK_SESSION_H
#define SIM_DOCK_SESSION_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/query.h"
#include "dock/dock_codes.h"
#include "dock/packet_io.h"
#include "sim/simulator.h"

namespace sim {

// An element of the desktop's path or listing, as the owner's browse sees it.
struct BrowseItem {
  std::string name;
  int32_t type = 0;  // 0 desktop, 1 file, 2 folder, 3 disk
};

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

  // owner_browse.cpp: the owner's plan at the Connection screen.
  enum class Answer { kGot, kCancelled, kEnded };
  bool OwnerReady() const;
  // Runs steps until the owner pauses, a browse ends or the plan does; the end of the session
  // when it came meanwhile.
  std::optional<SessionEnd> RunOwner();
  bool StartBrowse(BrowseOutcome* out);
  bool RunStep(const BrowseStep& step, BrowseOutcome* out);
  bool Pick(const BrowseStep& step, uint32_t listed_size, BrowseOutcome* out);
  // Reads the desktop's answer: `helo` is skipped, the desktop's own commands are served, its
  // `opca` is answered (kCancelled); kEnded with *owner_end_ set when the session ended.
  Answer Await(dock::Packet* p, uint32_t stop_lpkg_after = 0xFFFFFFFFu);
  bool Awaited(uint32_t want, dock::Packet* p, BrowseOutcome* out);  // an Await that must give `want`
  void CloseBrowser();  // the owner leaves a browse the desktop answered wrongly: opca, ocaa
  Value PathValue(const std::vector<std::string>& names) const;
  void Record(BrowseOutcome out);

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

  // The desktop's operation (from the handshake, or its dsnc) until its opdn or opca; the
  // owner can start one only while none is open.
  bool operation_open_ = true;
  std::chrono::steady_clock::time_point idle_from_;
  bool full_session_ = false;  // the 2.x handshake, with dinf
  uint32_t desktop_type_ = 1;  // from dinf: 0 Mac, 1 Windows
  uint32_t icons_ = dock::kAllIcons;
  // The owner's plan.
  size_t next_step_ = 0;
  bool plan_over_ = false;
  bool browsing_ = false;
  std::chrono::steady_clock::time_point ready_at_;
  std::vector<BrowseItem> path_, listing_;
  std::vector<std::string> drives_;
  std::optional<SessionEnd> owner_end_;
};

}  // namespace sim

#endif
