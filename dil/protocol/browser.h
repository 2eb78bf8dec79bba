// What a Newton starts on the desktop when a package folder is set: its browser over that folder
// (Mac or Windows form, as 'dinf' declared) and the install of the package its owner picks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package_folder.h"
#include "packet.h"

namespace dilproto {

class Session;

constexpr const char* kVolumeName = "Packages";  // the one Mac volume the Newton sees
constexpr const char* kDriveName = "P:";         // the one Windows drive the Newton sees
constexpr const char* kPackageKind = "Newton package";
constexpr int32_t kIdleSendMs = 40;  // package bytes one PD_Idle call sends for at most (then it returns)

class Browser {
 public:
  Browser(std::unique_ptr<PackageFolder> folder, uint32_t desktop_type);

  // Whether `p`, arriving while the session idles, is the browser's to answer.
  bool Takes(const Packet& p) const;
  // Answers it. 0, or the failure of the session's transport.
  int32_t Handle(Session& s, const Packet& p);
  // Sends more of a package being installed, until `until_ms` at most; gives up an install the
  // Newton no longer answers. 0, or the failure of the session's transport.
  int32_t Continue(Session& s, int64_t until_ms);
  // An operation of the Newton's is under way: the desktop must not take control.
  bool busy() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kBrowsing, kAwaitingStore, kSending, kAwaitingResult };

  bool mac() const { return desktop_type_ == 0; }
  int32_t Result(Session& s, int32_t code);
  int32_t SendObject(Session& s, uint32_t command, const Bytes& nsof);
  int32_t Browse(Session& s, const Packet& p);
  int32_t SetPath(Session& s, const Packet& p);
  int32_t SetDrive(Session& s, const Packet& p);
  int32_t FileInfo(Session& s, const Packet& p);
  int32_t LoadFile(Session& s, const Packet& p);
  int32_t StartPackage(Session& s);
  int32_t Finish(const char* outcome, int32_t code);
  // The name a 'gfin' or 'lpfl' gives (a string, or a frame with a 'name'); false if none.
  bool NameIn(const Packet& p, std::string* name) const;
  // The path the Newton sees, the listing of the current folder, a file's facts.
  int32_t PathAnswer(Bytes* out) const;
  int32_t FilesAnswer(Bytes* out);
  std::string DisplayPath(const std::string& name) const;

  std::unique_ptr<PackageFolder> folder_;
  uint32_t desktop_type_;
  std::string computer_;  // element 0 of a Mac path
  bool at_desktop_ = false;  // Mac: the Newton looks at the desktop level, above the volume
  std::vector<std::string> folders_;  // below the root
  State state_ = State::kIdle;
  int64_t state_since_ms_ = 0;
  std::string package_name_;  // of the install under way
  Bytes package_;
  size_t sent_ = 0;
  size_t chunk_ = 0;
};

}  // namespace dilproto
