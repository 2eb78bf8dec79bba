// The Newton's browser over the package folder, and the install of the package it picks: its
// requests come while the session idles, one answer each; the package goes out across several
// idle calls.
#include "browser.h"

#include <algorithm>
#include <cctype>

#include "browse_settings.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "objects.h"
#include "session.h"
#include "settings.h"

namespace dilproto {
namespace {

constexpr int32_t kTypeDesktop = 0, kTypeFile = 1, kTypeFolder = 2, kTypeDisk = 3;  // path and file elements
constexpr int32_t kDiskTypeHard = 1;
constexpr size_t kFirstChunk = 256;          // package bytes in one write, at first
constexpr size_t kLargestChunk = 16 * 1024;  // grown to while writes return at once
constexpr int64_t kQuickWriteMs = 5;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t NewFrame(Owned* out) {
  DILRef f = fdimpl::MakeFrame();
  int32_t rc = fdimpl::GetError();
  if (rc == 0) *out = Owned(f);
  return rc;
}

int32_t NewArray(Owned* out) {
  DILRef a = fdimpl::MakeArray(0, nullptr);
  int32_t rc = fdimpl::GetError();
  if (rc == 0) *out = Owned(a);
  return rc;
}

int32_t PutText(DILRef frame, const char* slot, const std::string& text) {
  Owned v;
  int32_t rc = MakeText(text, &v);
  return rc != 0 ? rc : PutSlot(frame, slot, std::move(v));
}

int32_t PutInt(DILRef frame, const char* slot, int64_t value) {
  Owned v;
  int32_t rc = MakeInteger(value, &v);
  return rc != 0 ? rc : PutSlot(frame, slot, std::move(v));
}

// {name, type} (and the extra slots some elements carry), appended to `array`.
int32_t AppendElement(DILRef array, const std::string& name, int32_t type, bool disk_slots = false) {
  Owned e;
  int32_t rc = NewFrame(&e);
  if (rc == 0) rc = PutText(e.get(), "name", name);
  if (rc == 0) rc = PutInt(e.get(), "type", type);
  if (rc == 0 && disk_slots) rc = PutInt(e.get(), "disktype", kDiskTypeHard);
  if (rc == 0 && disk_slots) rc = PutInt(e.get(), "whichVol", 0);
  return rc != 0 ? rc : Append(array, std::move(e));
}

// The text of a path element or file name: a string, a symbol, or a frame with a 'name' that is one.
bool ElementText(DILRef ref, std::string* text) {
  if (fdimpl::IsFrame(ref)) {
    if (!fdimpl::FrameHasSlot(ref, "name")) return false;
    ref = fdimpl::GetFrameSlot(ref, "name");
  }
  if (!fdimpl::IsString(ref) || TextOf(ref, text) != 0) return false;
  // The text stops at the first NUL: one inside the string makes it another name.
  std::u16string units;
  int32_t length = fdimpl::GetLength(ref);  // bytes, the terminator counted
  return Utf16FromUtf8(*text, &units) && static_cast<int64_t>(units.size()) + 1 == length / 2;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

}  // namespace

Browser::Browser(std::unique_ptr<PackageFolder> folder, uint32_t desktop_type)
    : folder_(std::move(folder)), desktop_type_(desktop_type), computer_(ComputerName()) {
  if (computer_.empty() || !IsServableName(computer_)) computer_ = "Desktop";
}

bool Browser::Takes(const Packet& p) const {
  // Inside a half-sent package nothing else may go out: a request waits for its refusal.
  if (state_ == State::kSending) return p.command == cmd::kOperationCanceled || p.command == cmd::kOperationCanceledAlt;
  switch (p.command) {
    case cmd::kRequestToBrowse:
    case cmd::kGetDefaultPath:
    case cmd::kGetFiles:
    case cmd::kSetPath:
    case cmd::kGetFileInfo:
    case cmd::kLoadPackageFile:
      return true;
    case cmd::kGetDevices:
    case cmd::kGetFilters:
    case cmd::kSetDrive:
    case cmd::kSetFilter:
      return !mac();
    case cmd::kOperationCanceled:
    case cmd::kOperationCanceledAlt:
      return state_ != State::kIdle;
    case cmd::kResult:
    case cmd::kUnknownCommand:
      return state_ == State::kAwaitingStore || (p.command == cmd::kResult && state_ == State::kAwaitingResult);
    default:
      return false;
  }
}

int32_t Browser::Result(Session& s, int32_t code) {
  Bytes data;
  PutU32(&data, static_cast<uint32_t>(code));
  return s.Send(EncodePacket(cmd::kResult, data));
}

int32_t Browser::SendObject(Session& s, uint32_t command, const Bytes& nsof) {
  return s.Send(EncodePacket(command, nsof));
}

int32_t Browser::Handle(Session& s, const Packet& p) {
  if (state_ == State::kIdle || state_ == State::kBrowsing) state_since_ms_ = NowMs();
  Bytes out;
  int32_t rc = 0;
  switch (p.command) {
    case cmd::kRequestToBrowse:
      return Browse(s, p);
    case cmd::kGetDevices: {
      Owned devs, e;
      rc = NewArray(&devs);
      if (rc == 0) rc = NewFrame(&e);
      if (rc == 0) rc = PutText(e.get(), "name", kDriveName);
      if (rc == 0) rc = PutInt(e.get(), "disktype", kDiskTypeHard);
      if (rc == 0) rc = Append(devs.get(), std::move(e));
      if (rc == 0) rc = FlattenTo(devs.get(), &out);
      return rc != 0 ? Result(s, kNewtonVolumeNotFound) : SendObject(s, cmd::kDevices, out);
    }
    case cmd::kGetFilters:
      rc = FlattenTo(kDILRefNil, &out);  // no filter popup
      return rc != 0 ? Result(s, kNewtonPathNotFound) : SendObject(s, cmd::kFilters, out);
    case cmd::kSetDrive:
      return SetDrive(s, p);
    case cmd::kGetDefaultPath:
      rc = PathAnswer(&out);
      return rc != 0 ? Result(s, kNewtonPathNotFound) : SendObject(s, cmd::kPath, out);
    case cmd::kGetFiles:
    case cmd::kSetFilter:  // one filter: every package
      rc = FilesAnswer(&out);
      return rc != 0 ? Result(s, kNewtonPathNotFound) : SendObject(s, cmd::kFiles, out);
    case cmd::kSetPath:
      return SetPath(s, p);
    case cmd::kGetFileInfo:
      return FileInfo(s, p);
    case cmd::kLoadPackageFile:
      return LoadFile(s, p);
    case cmd::kOperationCanceled:
    case cmd::kOperationCanceledAlt:
      // During 'lpkg' the rest of it is not sent; the Newton drops what came.
      if (state_ == State::kSending) s.SendHeldAnswers();
      Finish("cancelled", 0);
      return s.Send(EncodePacket(cmd::kOpCanceledAck, nullptr, 0));
    case cmd::kResult:
    case cmd::kUnknownCommand: {
      int32_t code = 0;
      bool has_code = p.command == cmd::kResult && ResultCode(p, &code);
      if (state_ == State::kAwaitingStore) {
        // 'unkn': a Newton that does not know 'sdef' installs where it would anyway.
        if (has_code && code != 0) return Finish("failed", code);
        return StartPackage(s);
      }
      return Finish(has_code && code == 0 ? "installed" : "failed", has_code ? code : kNewtonPathNotFound);
    }
    default:
      return 0;
  }
}

int32_t Browser::Browse(Session& s, const Packet& p) {
  Owned what;
  std::string name;
  bool packages = UnflattenFrom(p.data.data(), p.data.size(), &what) == 0 && fdimpl::IsSymbol(what.get()) &&
                  TextOf(what.get(), &name) == 0 && SameName(name, "packages");
  // Import, restore and filter lists are not offered.
  if (!packages) return Result(s, kNewtonAccessDenied);
  state_ = State::kBrowsing;
  state_since_ms_ = NowMs();
  BrowseLog("browse");
  return Result(s, 0);
}

int32_t Browser::PathAnswer(Bytes* out) const {
  Owned path;
  int32_t rc = NewArray(&path);
  if (mac()) {
    if (rc == 0) rc = AppendElement(path.get(), computer_, kTypeDesktop);
    if (rc == 0 && !at_desktop_) rc = AppendElement(path.get(), kVolumeName, kTypeDisk);
  } else if (rc == 0) {
    rc = AppendElement(path.get(), std::string(kDriveName) + "\\", kTypeFolder);
  }
  for (size_t i = 0; rc == 0 && !at_desktop_ && i < folders_.size(); ++i) {
    rc = AppendElement(path.get(), folders_[i], kTypeFolder);
  }
  return rc != 0 ? rc : FlattenTo(path.get(), out);
}

int32_t Browser::FilesAnswer(Bytes* out) {
  Owned files;
  int32_t rc = NewArray(&files);
  if (rc != 0) return rc;
  if (mac() && at_desktop_) {
    rc = AppendElement(files.get(), kVolumeName, kTypeDisk, true);
  } else {
    std::vector<FolderItem> items;
    // A folder gone since it was entered lists as empty; the Newton may still go up.
    if (!folder_->List(folders_, &items)) items.clear();
    for (const FolderItem& item : items) {
      rc = AppendElement(files.get(), item.name, item.folder ? kTypeFolder : kTypeFile);
      if (rc != 0) return rc;
    }
  }
  return FlattenTo(files.get(), out);
}

int32_t Browser::SetPath(Session& s, const Packet& p) {
  Owned path;
  std::vector<DILRef> elements;
  if (UnflattenFrom(p.data.data(), p.data.size(), &path) != 0 || !fdimpl::IsArray(path.get()) ||
      ElementsOf(path.get(), &elements) != 0 || elements.empty() || elements.size() > kMaxFolderDepth + 2) {
    return Result(s, kNewtonPathNotFound);
  }
  std::vector<std::string> names;
  for (DILRef e : elements) {
    std::string text;
    if (!ElementText(e, &text)) return Result(s, kNewtonPathNotFound);
    names.push_back(text);
  }
  bool desktop = false;
  size_t first = 1;  // the first folder below the root
  if (mac()) {
    // [desktop, volume, folders...]; the desktop alone is the level above the volume.
    desktop = names.size() == 1;
    if (!desktop && !SameName(names[1], kVolumeName)) return Result(s, kNewtonVolumeNotFound);
    first = 2;
  } else {
    std::string root = Lower(names[0]);
    std::string drive = Lower(kDriveName);
    if (root != drive && root != drive + "\\") return Result(s, kNewtonVolumeNotFound);
  }
  std::vector<std::string> folders;
  for (size_t i = first; i < names.size(); ++i) {
    if (!IsServableName(names[i]) || IsHiddenName(names[i])) return Result(s, kNewtonPathNotFound);
    folders.push_back(names[i]);
  }
  if (!desktop && !folder_->IsFolder(folders)) return Result(s, kNewtonPathNotFound);
  // The new folder is kept only once it is known to exist.
  at_desktop_ = desktop;
  folders_ = std::move(folders);
  Bytes out;
  int32_t rc = FilesAnswer(&out);
  return rc != 0 ? Result(s, kNewtonPathNotFound) : SendObject(s, cmd::kFiles, out);
}

int32_t Browser::SetDrive(Session& s, const Packet& p) {
  Owned drive;
  std::string name;
  if (UnflattenFrom(p.data.data(), p.data.size(), &drive) != 0 || !ElementText(drive.get(), &name)) {
    return Result(s, kNewtonVolumeNotFound);
  }
  std::string ours = Lower(kDriveName);
  name = Lower(name);
  if (name != ours && name != ours + "\\") return Result(s, kNewtonVolumeNotFound);
  if (!folder_->IsFolder(folders_)) folders_.clear();  // the current folder went: the root
  Bytes out;
  int32_t rc = PathAnswer(&out);
  return rc != 0 ? Result(s, kNewtonPathNotFound) : SendObject(s, cmd::kPath, out);
}

bool Browser::NameIn(const Packet& p, std::string* name) const {
  Owned what;
  return !(mac() && at_desktop_) && UnflattenFrom(p.data.data(), p.data.size(), &what) == 0 &&
         ElementText(what.get(), name) && IsServableName(*name) && !IsHiddenName(*name);
}

std::string Browser::DisplayPath(const std::string& name) const {
  std::string out = mac() ? std::string(kVolumeName) : std::string(kDriveName);
  const char* separator = mac() ? ":" : "\\";
  for (const std::string& f : folders_) out += separator + f;
  return out + separator + name;
}

int32_t Browser::FileInfo(Session& s, const Packet& p) {
  std::string name;
  FileFacts facts;
  if (!NameIn(p, &name) || !folder_->Stat(folders_, name, &facts)) return Result(s, kNewtonFileNotFound);
  Owned info;
  int32_t rc = NewFrame(&info);
  if (rc == 0) rc = PutText(info.get(), "kind", kPackageKind);
  if (rc == 0) rc = PutInt(info.get(), "size", facts.size);
  if (rc == 0) rc = PutInt(info.get(), "created", facts.created_min);
  if (rc == 0) rc = PutInt(info.get(), "modified", facts.modified_min);
  if (rc == 0) rc = PutText(info.get(), "path", DisplayPath(name));
  if (rc == 0) rc = PutSlot(info.get(), "icon", Owned());
  Bytes out;
  if (rc == 0) rc = FlattenTo(info.get(), &out);
  return rc != 0 ? Result(s, kNewtonFileNotFound) : SendObject(s, cmd::kFileInfo, out);
}

int32_t Browser::LoadFile(Session& s, const Packet& p) {
  std::string name;
  FileFacts facts;
  Bytes bytes;
  // The whole file is read and checked before anything is promised to the Newton.
  if (!NameIn(p, &name) || !folder_->Read(folders_, name, &bytes, &facts)) {
    // A name that could be no file here is not repeated: it may hold anything.
    BrowseLog("refused\t" + (IsServableName(name) ? name : std::string("?")));
    return Result(s, kNewtonFileNotFound);
  }
  package_name_ = name;
  package_ = std::move(bytes);
  sent_ = 0;
  state_ = State::kAwaitingStore;
  state_since_ms_ = NowMs();
  BrowseLog("send\t" + name + "\t" + std::to_string(package_.size()));
  return s.Send(EncodePacket(cmd::kSetDefaultStore, nullptr, 0));  // onto the owner's default store
}

int32_t Browser::StartPackage(Session& s) {
  Bytes header = EncodePacket(cmd::kLoadPackage, nullptr, 0);
  uint32_t n = static_cast<uint32_t>(package_.size());
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  s.HoldAnswers();  // nothing else may go out inside the package
  state_ = State::kSending;
  state_since_ms_ = NowMs();
  chunk_ = kFirstChunk;
  return s.SendRaw(header.data(), header.size());
}

int32_t Browser::Continue(Session& s, int64_t until_ms) {
  if (state_ == State::kSending) {
    while (sent_ < package_.size()) {
      size_t n = std::min(chunk_, package_.size() - sent_);
      Bytes piece(package_.begin() + static_cast<std::ptrdiff_t>(sent_),
                  package_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
      if (sent_ + n == package_.size()) piece.resize(piece.size() + PaddingFor(static_cast<uint32_t>(package_.size())), 0);
      int64_t start = NowMs();
      int32_t rc = s.SendRaw(piece.data(), piece.size());
      if (rc != 0) return rc;
      sent_ += n;
      if (NowMs() - start < kQuickWriteMs) chunk_ = std::min(chunk_ * 2, kLargestChunk);
      if (sent_ == package_.size()) break;
      // The Newton may cancel: what it sent is read by the idle call, between two pieces.
      bool any = false;
      rc = s.Poll(&any);
      if (rc != 0) return rc;
      if (any || NowMs() >= until_ms) return 0;
    }
    Bytes().swap(package_);
    state_ = State::kAwaitingResult;
    state_since_ms_ = NowMs();
    return s.SendHeldAnswers();
  }
  // A Newton that stops answering, or leaves its browser open without a word, gives control back.
  int64_t limit = state_ == State::kBrowsing ? s.TimeoutMs() : s.WaitMs();
  if (state_ != State::kIdle && NowMs() - std::max(state_since_ms_, s.last_traffic_ms()) > limit) {
    Finish("no answer", 0);
  }
  return 0;
}

int32_t Browser::Finish(const char* outcome, int32_t code) {
  if (state_ == State::kAwaitingStore || state_ == State::kSending || state_ == State::kAwaitingResult) {
    BrowseLog(std::string(outcome) + "\t" + package_name_ + "\t" + std::to_string(code));
  } else if (std::string(outcome) == "cancelled") {
    BrowseLog("cancelled");
  }
  Bytes().swap(package_);
  package_name_.clear();
  sent_ = 0;
  state_ = State::kIdle;
  return 0;
}

}  // namespace dilproto
