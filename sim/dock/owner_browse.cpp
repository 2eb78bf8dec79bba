// The owner at the Connection screen: Install Package, the browse of the desktop's folders in the
// Mac or the Windows form, the package's transfer and install, cancelling.
#include "dock/dock_codes.h"
#include "dock/nsof_bridge.h"
#include "dock/session.h"

namespace sim {

using namespace dock;

namespace {

using Clock = std::chrono::steady_clock;

// Any other desktop_type_ makes StartBrowse ask for drives and filters first.
constexpr uint32_t kMacDesktop = 0;
constexpr int32_t kFileType = 1, kFolderType = 2, kDiskType = 3;

// An array of frames, each with a string `name` and, when `type_slot` is given, an integer there.
bool Items(const Value& v, const char* type_slot, std::vector<BrowseItem>* out, std::string* why) {
  if (!v.IsArray()) {
    *why = "not an array";
    return false;
  }
  // A bad element leaves the ones before it in the list, so a caller that must keep its old list
  // on failure decodes into a local one.
  out->clear();
  for (size_t i = 0; i < v.items().size(); ++i) {
    const Value& e = v.items()[i];
    const Value& name = e.Get("name");
    const Value& type = type_slot ? e.Get(type_slot) : Value::Int(0);
    if (!e.IsFrame() || !name.IsString() || !type.IsInt()) {
      *why = "element " + std::to_string(i) + " is not {name: string" + (type_slot ? std::string(", ") + type_slot + ": integer" : "") + "}";
      return false;
    }
    out->push_back({name.Utf8(), type.number()});
  }
  return true;
}

// The slash is for recorded listings only. Names that go back to the desktop are made with
// mark_folders false.
std::vector<std::string> Names(const std::vector<BrowseItem>& items, bool mark_folders) {
  std::vector<std::string> names;
  for (const BrowseItem& i : items)
    names.push_back(i.name + (mark_folders && (i.type == kFolderType || i.type == kDiskType) ? "/" : ""));
  return names;
}

// The desktop's answer as one object; a malformed one is the step's failure, not answered.
bool Decode(const Packet& p, Value* v) { return DecodeNsof(p.data.data(), p.data.size(), v) == kOk; }

// The pointer is into the vector and dies when the list is replaced. Of two items with the same
// name the first is found.
const BrowseItem* Find(const std::vector<BrowseItem>& items, const std::string& name) {
  for (const BrowseItem& i : items)
    if (i.name == name) return &i;
  return nullptr;
}

}  // namespace

// Tells whether RunOwner has something to do now. An open browse goes on at once, and a plan with
// no steps left still needs its ending run. A new browse waits until no operation is open and the
// desktop has been idle for owner_pause.
bool DockSession::OwnerReady() const {
  const BrowsePlan& plan = sim_.options_.browse;
  if (plan.steps.empty() || plan_over_ || !full_session_) return false;
  Clock::time_point now = Clock::now();
  if (now < ready_at_) return false;
  return browsing_ || next_step_ >= plan.steps.size() || (!operation_open_ && now - idle_from_ >= plan.owner_pause);
}

// The path and listing are taken as they stand after the step, so a failed step normally shows
// where the owner still is. The mutex covers only the shared list of outcomes.
void DockSession::Record(BrowseOutcome out) {
  out.path = Names(path_, false);
  out.listing = Names(listing_, true);
  Log("owner: " + out.step + ": " + (out.ok ? "" : "failed: ") + out.detail);
  std::lock_guard<std::mutex> lock(sim_.browse_mutex_);
  sim_.browse_outcomes_.push_back(std::move(out));
}

// Runs plan steps until one has to wait, the plan ends or the session ends. An empty result means
// the session goes on, and next_step_ keeps the place for the next call. A value is the reason the
// session is over.
std::optional<SessionEnd> DockSession::RunOwner() {
  const BrowsePlan& plan = sim_.options_.browse;
  // Await reports the end of the session through this field from several calls down, so it is
  // cleared here and tested after every call that may talk to the desktop.
  owner_end_.reset();
  while (next_step_ < plan.steps.size()) {
    const BrowseStep& step = plan.steps[next_step_];
    if (step.kind == BrowseStep::Kind::kWait) {
      // The step counts as done before the wait starts. Returning instead of sleeping leaves the
      // session free to serve the desktop, while ready_at_ holds OwnerReady back.
      ++next_step_;
      ready_at_ = Clock::now() + step.wait;
      return std::nullopt;
    }
    if (!browsing_) {
      if (operation_open_ || Clock::now() - idle_from_ < plan.owner_pause) return std::nullopt;
      BrowseOutcome start;
      start.step = "browse";
      bool ok = StartBrowse(&start);
      Record(start);
      if (owner_end_) return owner_end_;
      if (!ok) {
        // A failed start gives up all remaining steps. If it failed after the browse had opened,
        // browsing_ is still set and the code after the loop closes it.
        next_step_ = plan.steps.size();
        break;
      }
    }
    BrowseOutcome out;
    out.step = step.Text();
    bool ok = RunStep(step, &out);
    ++next_step_;
    Record(out);
    if (owner_end_) return owner_end_;
    if (!ok) {
      // Still browsing means the step failed on the device's side, for instance on an unlisted
      // name or a malformed answer, so the desktop must be told. When the desktop ended the
      // operation itself, browsing_ is already false.
      if (browsing_) CloseBrowser();
      if (owner_end_) return owner_end_;
      next_step_ = plan.steps.size();
      break;
    }
    // A step can succeed and still end the browse, as a cancel or a pick does. Steps that remain
    // then need a new browse after another owner_pause.
    if (!browsing_) {
      // The operation is over; the owner starts the next browse once the desktop idles again.
      idle_from_ = Clock::now();
      operation_open_ = false;
      if (next_step_ < plan.steps.size()) return std::nullopt;
    }
  }
  // Set before the closing exchange, so OwnerReady stays false from here on and this ending is not
  // run twice.
  plan_over_ = true;
  if (browsing_) CloseBrowser();
  if (owner_end_) return owner_end_;
  if (plan.disconnect_when_done) {
    Log("owner: disconnects");
    channel_.WriteEmpty(kDisconnect);
    return SessionEnd::kOwnerDisconnected;
  }
  return std::nullopt;
}

// Reads until a packet arrives that can be an answer, dealing with everything else on the way.
// kGot leaves the packet in p for the caller to judge, kCancelled means the desktop's cancel is
// already acknowledged, and kEnded means owner_end_ holds the reason.
DockSession::Answer DockSession::Await(Packet* p, uint32_t stop_lpkg_after) {
  Clock::time_point since = Clock::now();
  for (;;) {
    // The short wait brings the loop back regularly to look at stopped_ and the idle limit while
    // the desktop is silent.
    ReadOutcome r = channel_.Read(p, std::chrono::milliseconds(200), sim_.options_.packet_deadline, kLoadPackage,
                                  stop_lpkg_after);
    if (sim_.stopped_) {
      owner_end_ = SessionEnd::kStopped;
      return Answer::kEnded;
    }
    if (r == ReadOutcome::kIdle) {
      // A limit of zero means waiting without end.
      if (idle_limit_.count() > 0 && Clock::now() - since > idle_limit_) {
        Log("owner: the desktop did not answer within the time-out; ending the session");
        channel_.WriteEmpty(kDisconnect);
        owner_end_ = SessionEnd::kIdle;
        return Answer::kEnded;
      }
      continue;
    }
    if (r != ReadOutcome::kOk) {
      Log(std::string("desktop: ") + ReadOutcomeName(r));
      // With the line gone there is nobody to answer. The other failures are reported to the
      // desktop before the session ends.
      if (r == ReadOutcome::kClosed || r == ReadOutcome::kCut) {
        owner_end_ = SessionEnd::kLinkClosed;
      } else {
        Result(r == ReadOutcome::kBadHeader ? kBadHeader
                                            : r == ReadOutcome::kTooLong ? kBadCommandLength : kProtocolError);
        owner_end_ = SessionEnd::kProtocolError;
      }
      return Answer::kEnded;
    }
    // Every whole packet restarts the wait, also a helo, so a desktop that is slow but still sends
    // something is not cut off.
    since = Clock::now();
    Log("desktop: " + CodeText(p->command) + " (" + std::to_string(p->declared) + " bytes)");
    switch (p->command) {
      case kHello:
      case kOperationDone:
      case kDesktopControl: continue;
      case kDisconnect: owner_end_ = SessionEnd::kDisconnected; return Answer::kEnded;
      // The acknowledgement goes out here, so callers must not send another.
      case kCancel:
      case kCancelAlt: channel_.WriteEmpty(kCancelAck); return Answer::kCancelled;
      case kResult:
      case kUnknownCommand:
      case kCancelAck:
      case kDevices:
      case kFilters:
      case kPath:
      case kFiles:
      case kFileInfo:
      case kLoadPackage: return Answer::kGot;
      default: {
        // The desktop's own request meanwhile (sdef before the package, for one): served.
        std::lock_guard<std::mutex> lock(sim_.device_mutex_);
        // The lock lasts for this block only and is released before the next read, so the device
        // is not held while the line is silent.
        if (CommandFault(p->command)) continue;
        if (Dispatch(*p) == Step::kEnd) {
          owner_end_ = SessionEnd::kDisconnected;
          return Answer::kEnded;
        }
        continue;
      }
    }
  }
}

// Waits for one particular answer and, failing that, fills in the outcome. browsing_ is cleared
// when the session ended, the desktop cancelled or it refused with dres. It stays set after an
// unexpected packet, so that RunOwner closes the browser.
bool DockSession::Awaited(uint32_t want, Packet* p, BrowseOutcome* out) {
  Answer a = Await(p);
  if (a == Answer::kEnded) {
    out->detail = "the session ended";
    browsing_ = false;
    return false;
  }
  if (a == Answer::kCancelled) {
    out->detail = "the desktop cancelled";
    browsing_ = false;
    return false;
  }
  // Tested before the dres case, so a caller that wants kResult gets the packet whatever its code
  // and must read the code itself.
  if (p->command == want) return true;
  if (p->command == kResult && p->data.size() >= 4) {
    // A refusal ends the device's operation: the desktop knows, nothing more is said.
    out->code = static_cast<int32_t>(GetLong(p->data.data()));
    out->detail = "the desktop answered dres " + std::to_string(out->code);
    browsing_ = false;
    return false;
  }
  out->detail = "the desktop answered " + CodeText(p->command) + " where " + CodeText(want) + " was due";
  return false;
}

void DockSession::CloseBrowser() {
  Log("owner: closes the browser");
  channel_.WriteEmpty(kCancel);
  browsing_ = false;
  Packet p;
  // An answer to an earlier request may still arrive ahead of the acknowledgement, so up to four
  // packets are taken before giving up. Await may set owner_end_ here, which callers have to
  // check.
  for (int i = 0; i < 4; ++i) {
    Answer a = Await(&p);
    if (a != Answer::kGot || p.command == kCancelAck) return;
  }
}

// On a Mac desktop the names Desktop, Disk, Work become "Desktop", {name: "Disk", whichVol: 0},
// "Work". Elsewhere all three stay strings.
Value DockSession::PathValue(const std::vector<std::string>& names) const {
  // Strings, except the Mac form's volume after the desktop, which is {name, whichVol}.
  Value path = Value::Array();
  for (size_t i = 0; i < names.size(); ++i) {
    if (desktop_type_ == kMacDesktop && i == 1)
      path.items().push_back(Value::Frame().With("name", Value::String(names[i])).With("whichVol", Value::Int(0)));
    else
      path.items().push_back(Value::String(names[i]));
  }
  return path;
}

// Asks for the browse, then in order for drives and filters (not on a Mac desktop), the default
// path and its files. Each request waits for its answer, and success leaves path_ and listing_
// filled for RunStep.
bool DockSession::StartBrowse(BrowseOutcome* out) {
  if ((icons_ & kInstallIcon) == 0) {
    out->detail = "the desktop offers no Install button (wicn " + std::to_string(icons_) + ")";
    return false;
  }
  Log("owner: taps Install Package");
  operation_open_ = true;
  Object(kRequestToBrowse, Value::Symbol("packages"));
  Packet p;
  if (!Awaited(kResult, &p, out)) return false;
  // A dres too short to hold a code counts as an error, not as consent.
  int32_t code = p.data.size() >= 4 ? static_cast<int32_t>(GetLong(p.data.data())) : kBadCommandLength;
  if (code != 0) {
    operation_open_ = false;
    out->code = code;
    out->detail = "the desktop refused the browse: dres " + std::to_string(code);
    return false;
  }
  // From here the desktop has a browse open, so a failure that leaves this set is followed by
  // CloseBrowser.
  browsing_ = true;
  std::string why;
  if (desktop_type_ != kMacDesktop) {
    Raw(kGetDevices, {});
    if (!Awaited(kDevices, &p, out)) return false;
    Value v;
    std::vector<BrowseItem> drives;
    // Items gives a reason whenever it fails, so an empty one means that decoding failed. Drives
    // carry their type in disktype, while paths and files use type.
    if (!Decode(p, &v) || !Items(v, "disktype", &drives, &why)) {
      out->detail = "devs: " + (why.empty() ? "not NSOF" : why);
      return false;
    }
    drives_ = Names(drives, false);
    Raw(kGetFilters, {});
    if (!Awaited(kFilters, &p, out)) return false;
    // Only the form is checked; the filters themselves are not used.
    if (!Decode(p, &v) || !(v.IsNil() || v.IsArray())) {
      out->detail = "filt: neither nil nor an array";
      return false;
    }
  }
  Raw(kGetDefaultPath, {});
  if (!Awaited(kPath, &p, out)) return false;
  Value v;
  if (!Decode(p, &v) || !Items(v, "type", &path_, &why) || path_.empty()) {
    out->detail = "path: " + (why.empty() ? "empty or not NSOF" : why);
    return false;
  }
  Raw(kGetFiles, {});
  if (!Awaited(kFiles, &p, out)) return false;
  if (!Decode(p, &v) || !Items(v, "type", &listing_, &why)) {
    out->detail = "file: " + (why.empty() ? "not NSOF" : why);
    return false;
  }
  out->ok = true;
  out->detail = std::to_string(listing_.size()) + " items listed";
  return true;
}

bool DockSession::RunStep(const BrowseStep& step, BrowseOutcome* out) {
  Packet p;
  Value v;
  std::string why;
  // Points into listing_, so it must not be used once a step has replaced the listing. It is null
  // when the name is not there.
  const BrowseItem* listed = Find(listing_, step.name);
  switch (step.kind) {
    case BrowseStep::Kind::kInto:
    case BrowseStep::Kind::kUp: {
      std::vector<std::string> names = Names(path_, false);
      if (step.kind == BrowseStep::Kind::kInto) {
        // An unlisted step skips this check and sends the name anyway, so listed may be null
        // further down.
        if (!step.unlisted && (!listed || (listed->type != kFolderType && listed->type != kDiskType))) {
          out->detail = "no folder \"" + step.name + "\" is listed";
          return false;
        }
        names.push_back(step.name);
      } else {
        // The first path element is the top and cannot be left.
        if (names.size() < 2) {
          out->detail = "already at the top";
          return false;
        }
        names.pop_back();
      }
      // The request is built from a copy. path_ and listing_ change only once the desktop's answer
      // has been decoded, so a failure leaves both as they were.
      Object(kSetPath, PathValue(names));
      if (!Awaited(kFiles, &p, out)) return false;
      std::vector<BrowseItem> listing;
      if (!Decode(p, &v) || !Items(v, "type", &listing, &why)) {
        out->detail = "file: " + (why.empty() ? "not NSOF" : why);
        return false;
      }
      // Must come before listing_ is replaced, because listed points into it. A folder that was
      // not listed is entered as kFolderType.
      if (step.kind == BrowseStep::Kind::kInto) path_.push_back({step.name, listed ? listed->type : kFolderType});
      else path_.pop_back();
      listing_ = std::move(listing);
      out->ok = true;
      out->detail = std::to_string(listing_.size()) + " items listed";
      return true;
    }
    case BrowseStep::Kind::kDrive: {
      if (desktop_type_ == kMacDesktop) {
        out->detail = "a Mac desktop has no drives to choose";
        return false;
      }
      // An empty name picks the first drive. With no drives at all nothing matches below and the
      // step fails.
      std::string drive = step.name.empty() && !drives_.empty() ? drives_.front() : step.name;
      bool known = false;
      for (const std::string& d : drives_) known = known || d == drive;
      if (!known) {
        out->detail = "no drive \"" + drive + "\" is listed";
        return false;
      }
      Object(kSetDrive, Value::String(drive));
      if (!Awaited(kPath, &p, out)) return false;
      std::vector<BrowseItem> path;
      if (!Decode(p, &v) || !Items(v, "type", &path, &why) || path.empty()) {
        out->detail = "path: " + (why.empty() ? "empty or not NSOF" : why);
        return false;
      }
      path_ = std::move(path);
      Raw(kGetFiles, {});
      if (!Awaited(kFiles, &p, out)) return false;
      if (!Decode(p, &v) || !Items(v, "type", &listing_, &why)) {
        out->detail = "file: " + (why.empty() ? "not NSOF" : why);
        return false;
      }
      out->ok = true;
      out->detail = "drive " + drive + ": " + std::to_string(listing_.size()) + " items listed";
      return true;
    }
    case BrowseStep::Kind::kInfo:
    case BrowseStep::Kind::kPick: {
      if (!step.unlisted && (!listed || listed->type != kFileType)) {
        out->detail = "no file \"" + step.name + "\" is listed";
        return false;
      }
      Object(kGetFileInfo, Value::String(step.name));
      if (!Awaited(kFileInfo, &p, out)) return false;
      // The size must be known to be an integer and not negative before it is cast to unsigned for
      // Pick.
      if (!Decode(p, &v) || !v.IsFrame() || !v.Get("kind").IsString() || !v.Get("size").IsInt() ||
          v.Get("size").number() < 0 || !v.Get("created").IsInt() || !v.Get("modified").IsInt() ||
          !v.Get("path").IsString()) {
        out->detail = "finf: not {kind: string, size, created, modified: integers, path: string}";
        return false;
      }
      out->detail = v.Get("kind").Utf8() + ", " + std::to_string(v.Get("size").number()) + " bytes";
      // Both kinds ask for the file's information. A pick goes on to load the file and needs the
      // size to compare with the transfer.
      if (step.kind == BrowseStep::Kind::kInfo) {
        out->ok = true;
        return true;
      }
      return Pick(step, static_cast<uint32_t>(v.Get("size").number()), out);
    }
    case BrowseStep::Kind::kCancel: {
      Log("owner: closes the browser");
      Raw(kCancel, {});
      // Cleared before the wait, so that a missing acknowledgement does not make RunOwner send a
      // second cancel.
      browsing_ = false;
      if (!Awaited(kCancelAck, &p, out)) return false;
      out->ok = true;
      out->detail = "the browser is closed";
      return true;
    }
    // RunOwner handles waits itself and does not pass them here.
    case BrowseStep::Kind::kWait: return true;
  }
  return false;
}

// Requests the file, then either cancels partway or installs what arrives. In every case the
// browse is over afterwards, so RunOwner sends no cancel of its own.
bool DockSession::Pick(const BrowseStep& step, uint32_t listed_size, BrowseOutcome* out) {
  Object(kLoadPackageFile, Value::String(step.name));
  Packet p;
  // Without cancel_after the limit is the largest 32-bit value, which no declared length exceeds,
  // so the package is read whole.
  Answer a = Await(&p, step.cancel_after.value_or(0xFFFFFFFFu));
  // The install ends the operation whatever comes of it.
  browsing_ = false;
  if (a != Answer::kGot || p.command != kLoadPackage) {
    if (a == Answer::kGot && p.command == kResult && p.data.size() >= 4) {
      out->code = static_cast<int32_t>(GetLong(p.data.data()));
      out->detail = "the desktop answered lpfl with dres " + std::to_string(out->code);
    } else {
      out->detail = a == Answer::kEnded       ? "the session ended"
                    : a == Answer::kCancelled ? "the desktop cancelled"
                                              : "the desktop answered lpfl with " + CodeText(p.command);
    }
    return false;
  }
  // Only the first part of the package has been read, and the rest may still be on its way.
  if (p.cut_short) {
    Log("owner: cancels the transfer after " + std::to_string(p.data.size()) + " of " + std::to_string(p.declared) +
        " bytes");
    Raw(kCancel, {});
    // The remaining package bytes are no packets and would fail as a bad header, so they are
    // skipped up to the acknowledgement, which Await then reads normally. Taking the longer of the
    // two times still gives a real wait when idle_limit_ is zero.
    if (!channel_.SkipTo(kCancelAck, std::max(idle_limit_, sim_.options_.packet_deadline))) {
      out->detail = "no ocaa came after the cancel";
      return false;
    }
    Packet ack;
    if (Await(&ack) != Answer::kGot || ack.command != kCancelAck) {
      out->detail = "no ocaa came after the cancel";
      return false;
    }
    out->ok = true;
    out->detail = "cancelled after " + std::to_string(p.data.size()) + " of " + std::to_string(p.declared) + " bytes";
    p.data.clear();
    return true;
  }
  std::string name;
  DeviceResult r;
  {
    // The device is locked for the install alone, and the lock is released before the result is
    // sent.
    std::lock_guard<std::mutex> lock(sim_.device_mutex_);
    r = store_ ? device_.InstallPackage(*store_, p.data, &name) : kStoreNotFound;
  }
  // The desktop hears the install's own result, good or bad, before the sizes are compared.
  Result(r);
  if (r != kOk) {
    out->code = r;
    out->detail = "the package was refused: " + std::to_string(r);
    return false;
  }
  out->detail = "installed " + name + " (" + std::to_string(p.declared) + " bytes)";
  // If finf said 1000 bytes and lpkg declared 1004, the step fails although the package is
  // installed and the desktop was told so.
  if (p.declared != listed_size) {
    out->detail += ", but finf said " + std::to_string(listed_size) + " bytes";
    return false;
  }
  out->ok = true;
  return true;
}

}  // namespace sim
