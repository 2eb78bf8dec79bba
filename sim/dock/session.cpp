// The connection's main loop: reading commands, committing planned faults, dispatching.
#include "dock/session.h"

#include "dock/dock_codes.h"
#include "dock/nsof_bridge.h"

namespace sim {

using namespace dock;

namespace {

constexpr std::chrono::milliseconds kDefaultIdleLimit{30000};  // until the desktop's stim

// The answer a command normally gets, for a fault that claims an oversized answer.
uint32_t AnswerCode(uint32_t command) {
  // Several commands share one answer, and those not listed fall back to a plain result.
  switch (command) {
    case kInitiateDocking: return kNewtonName;
    case kDesktopInfo: return kNewtonInfo;
    case kSetTimeout: return kPassword;
    case kGetStores: return kStoreNames;
    case kGetDefaultStore: return kDefaultStore;
    case kGetSoupNames: return kSoupNames;
    case kGetSoupInfo:
    case kSetSoupGetInfo: return kSoupInfo;
    case kGetIndexes: return kIndexes;
    case kGetSoupIds: return kSoupIds;
    case kReturnEntry:
    case kCursorEntry:
    case kCursorNext:
    case kCursorPrev:
    case kCursorMove:
    case kCursorGoto: return kEntry;
    case kAddEntry: return kAddedId;
    case kQuery:
    case kCursorCount:
    case kCursorWhich: return kLongData;
    case kCallGlobal:
    case kCallRoot:
    case kCallRootAlt: return kCallResult;
    case kLastSyncTime: return kCurrentTime;
    default: return kResult;
  }
}

}  // namespace

// The channel is built on the wrapped transport, so the planned link faults act on all of the
// session's traffic. This relies on transport_ being declared before channel_.
DockSession::DockSession(Simulator& sim, Transport& transport)
    : sim_(sim), device_(sim.device_), transport_(transport, sim.options_.faults), channel_(transport_) {
  store_ = device_.DefaultStore();
  // A positive limit in the options wins, here and again in SetTimeout.
  idle_limit_ = sim.options_.idle_limit.count() > 0 ? sim.options_.idle_limit : kDefaultIdleLimit;
}

// Capped at one day: 100000 s becomes 86400, though the log shows the number asked for. Zero gives
// a limit of 0, which Serve takes as no limit.
void DockSession::SetTimeout(uint32_t seconds) {
  if (sim_.options_.idle_limit.count() > 0) return;  // the owner's setting holds
  idle_limit_ = std::chrono::seconds(std::min<uint32_t>(seconds, 24 * 3600));
  Log("time-out: " + std::to_string(seconds) + " s");
}

void DockSession::Log(const std::string& line) {
  if (sim_.options_.log) sim_.options_.log(line);
}

// Publishes the transport, runs the handshake and then the command loop, and closes the link in a
// way that depends on how the session ended.
SessionEnd DockSession::Run() {
  {
    // The inner scope frees the mutex before the session starts; otherwise it would be held for
    // the whole connection.
    std::lock_guard<std::mutex> lock(sim_.transport_mutex_);
    sim_.active_ = &transport_;
  }
  // Stands when the stop came before the handshake; a handshake that fails puts its own reason
  // here.
  SessionEnd end = SessionEnd::kStopped;
  if (!sim_.stopped_ && Handshake(&end)) end = Serve();
  if (sim_.stopped_) end = SessionEnd::kStopped;  // whatever the stop made the link report
  {
    // Cleared under the same mutex before the close, so that nobody holding it finds a pointer to
    // a transport that is about to go away with this object.
    std::lock_guard<std::mutex> lock(sim_.transport_mutex_);
    sim_.active_ = nullptr;
  }
  // Only the desktop's own disconnect gets the orderly close; every other end uses the drop mode
  // from the fault options.
  transport_.Close(end == SessionEnd::kDisconnected ? CloseMode::kEnd : sim_.options_.faults.drop_mode);
  Log(std::string("session ended: ") + SessionEndName(end));
  return end;
}

// Handles one packet at a time. Quiet moments between packets serve for the owner's plan and the
// idle limit.
SessionEnd DockSession::Serve() {
  auto idle_since = std::chrono::steady_clock::now();
  Packet p;  // kept from packet to packet, so that its data keeps its room
  for (;;) {
    // The short 200 ms wait brings the loop back about five times a second to check for a stop,
    // the owner and the idle limit, even on a silent link.
    ReadOutcome r = channel_.Read(&p, std::chrono::milliseconds(200), sim_.options_.packet_deadline);
    // Checked before the outcome, since a stop can make the read report something else.
    if (sim_.stopped_) return SessionEnd::kStopped;
    switch (r) {
      case ReadOutcome::kOk: break;
      case ReadOutcome::kIdle:
        if (OwnerReady()) {
          std::optional<SessionEnd> end = RunOwner();
          // A value means that the session ended during the owner's steps; otherwise the loop goes
          // on.
          if (end) return *end;
          // Time spent on the owner's steps does not count as silence.
          idle_since = std::chrono::steady_clock::now();
          continue;
        }
        // Tested only when a read comes back idle, so a limit of 30000 ms may be noticed some 200
        // ms late.
        if (idle_limit_.count() > 0 && std::chrono::steady_clock::now() - idle_since > idle_limit_) {
          Log("no traffic for " + std::to_string(idle_limit_.count()) + " ms: ending the session");
          channel_.WriteEmpty(kDisconnect);
          return SessionEnd::kIdle;
        }
        continue;
      case ReadOutcome::kClosed:
      // The link has ended, so no result is sent, unlike in the cases below.
      case ReadOutcome::kCut: return SessionEnd::kLinkClosed;
      // From here on, each case sends an error result and ends the session; the loop does not try
      // to find the next packet.
      case ReadOutcome::kBadHeader:
        Log("desktop: bad header");
        Result(kBadHeader);
        return SessionEnd::kProtocolError;
      case ReadOutcome::kTooLong:
        Log("desktop: packet too long");
        Result(kBadCommandLength);
        return SessionEnd::kProtocolError;
      case ReadOutcome::kBadObject:
        Log("desktop: malformed object");
        Result(kInvalidStreamItem);
        return SessionEnd::kProtocolError;
      case ReadOutcome::kLate:
        Log("desktop: packet late");
        Result(kProtocolError);
        return SessionEnd::kProtocolError;
    }
    // Set again after Dispatch, so that a slow answer is not counted as silence from the desktop.
    idle_since = std::chrono::steady_clock::now();
    Log("desktop: " + CodeText(p.command) + " (" + std::to_string(p.data.size()) + " bytes)");
    // Taken only after the read, so the device is not locked while waiting for the desktop, and
    // held until the answer is done.
    std::lock_guard<std::mutex> lock(sim_.device_mutex_);
    // A fault replaces the command altogether: a faulted add-entry stores nothing, and a faulted
    // disconnect does not end the session.
    if (CommandFault(p.command)) continue;
    if (Dispatch(p) == Step::kEnd) return SessionEnd::kDisconnected;
    idle_since = std::chrono::steady_clock::now();
  }
}

bool DockSession::CommandFault(uint32_t command) {
  // Arrivals are counted from 1 for each command, whether or not a fault is planned for it.
  uint32_t arrival = ++arrivals_[command];
  for (const FaultPlan::CommandFault& f : sim_.options_.faults.command_faults) {
    // An nth of 0 matches every arrival, and 3 only the third. The first match in the plan is the
    // one used.
    if (f.command != command || (f.nth != 0 && f.nth != arrival)) continue;
    if (f.kind == FaultPlan::CommandFault::Kind::kError) {
      Log("fault: answering " + CodeText(command) + " with " + std::to_string(f.error_code));
      Result(f.error_code);
    } else if (f.kind == FaultPlan::CommandFault::Kind::kOversize) {
      Log("fault: claiming " + std::to_string(f.claimed_length) + " bytes for " + CodeText(command));
      // Sends only a header, under the code the desktop expects, with a length that no data
      // follows.
      channel_.WriteClaim(AnswerCode(command), f.claimed_length);
    } else {
      Log("fault: garbage for " + CodeText(command));
      std::vector<uint8_t> junk(f.garbage_length);
      // A xorshift sequence seeded with the command, so the same command yields the same bytes in
      // every run.
      uint32_t x = 0x2545F491u ^ command;
      for (uint8_t& b : junk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
      }
      if (!junk.empty() && junk[0] == 'n') junk[0] = 'N';  // never the start of a packet
      // Written without a header, so the desktop finds these bytes where a packet should start.
      channel_.WriteBytes(junk);
    }
    return true;
  }
  return false;
}

// Answers the simplest commands here and hands the rest to a handler by group.
DockSession::Step DockSession::Dispatch(const Packet& p) {
  switch (p.command) {
    case kDisconnect: return Step::kEnd;
    // While an operation is open, the owner cannot start one.
    case kDesktopControl: operation_open_ = true; return Step::kContinue;
    case kOperationDone:
      operation_open_ = false;
      idle_from_ = std::chrono::steady_clock::now();
      return Step::kContinue;
    case kHello:
    case kCancelAck:
    case kUnknownCommand:  // never answered: two peers that did would loop
    case kResult: return Step::kContinue;  // nothing to answer
    // A cancel also closes the operation, just as kOperationDone does, but is acknowledged first.
    case kCancel:
    case kCancelAlt:
      channel_.WriteEmpty(kCancelAck);
      operation_open_ = false;
      idle_from_ = std::chrono::steady_clock::now();
      return Step::kContinue;
    case kGetStores:
    case kGetDefaultStore:
    case kSetStore:
    case kSetDefaultStore: return Stores(p);
    case kGetSoupNames:
    case kSetSoup:
    case kSetSoupGetInfo:
    case kGetSoupInfo:
    case kSoupInfo:
    case kGetIndexes:
    case kCreateSoup:
    case kDeleteSoup:
    case kEmptySoup: return Soups(p);
    case kGetSoupIds:
    case kReturnEntry:
    case kAddEntry:
    case kChangedEntry:
    case kDeleteEntries: return Entries(p);
    case kQuery:
    case kCursorEntry:
    case kCursorNext:
    case kCursorPrev:
    case kCursorMove:
    case kCursorGoto:
    case kCursorReset:
    case kCursorResetToEnd:
    case kCursorCount:
    case kCursorWhich:
    case kCursorFree: return Queries(p);
    // Commands unknown to this switch land here too, so Calls has to deal with any code.
    default: return Calls(p);
  }
}

void DockSession::Result(int32_t code) {
  Log("device: dres " + std::to_string(code));
  channel_.WriteResult(code);
}

void DockSession::Long(uint32_t command, uint32_t value) {
  Log("device: " + CodeText(command));
  channel_.WriteLong(command, value);
}

void DockSession::Raw(uint32_t command, const std::vector<uint8_t>& data) {
  Log("device: " + CodeText(command));
  channel_.Write(command, data);
}

void DockSession::Object(uint32_t command, const Value& value) {
  std::vector<uint8_t> data;
  // Encoded in full before anything is sent, so a failure gives the desktop an error result
  // instead of part of an object.
  if (!EncodeNsof(value, &data)) {
    Result(kOutOfMemory);
    return;
  }
  Raw(command, data);
}

// Longer data is accepted: a count of 2 needs at least 8 bytes. Packets without a stated length
// are refused. As with NeedSoup and DecodeOne, false means that the error has already been sent,
// so the caller must not answer again.
bool DockSession::NeedLongs(const Packet& p, size_t count) {
  if (!p.indeterminate && p.data.size() >= 4 * count) return true;
  Result(kBadCommandLength);
  return false;
}

bool DockSession::NeedSoup() {
  if (soup_ && store_) {
    // The soup may have been deleted since it was chosen, so the pointer is only compared with the
    // store's soups, not followed.
    for (const auto& s : store_->soups)
      if (s.get() == soup_) return true;
  }
  // Forgotten, so that a soup created later at the same address is not mistaken for it.
  soup_ = nullptr;
  Result(kBadCurrentSoup);
  return false;
}

bool DockSession::DecodeOne(const Packet& p, size_t offset, Value* v) {
  // Keeps the subtraction below from wrapping. An offset equal to the size passes and leaves the
  // decoder zero bytes.
  if (offset > p.data.size()) {
    Result(kBadCommandLength);
    return false;
  }
  DeviceResult r = DecodeNsof(p.data.data() + offset, p.data.size() - offset, v);
  if (r != kOk) {
    Result(r);
    return false;
  }
  return true;
}

// Sizes are capped at 0x1FFFFFFF, the largest signed 30-bit number, so a store of 0x40000000 bytes
// is reported as 0x1FFFFFFF.
Value DockSession::StoreFrame(const Store& s, bool with_info) const {
  Value f = Value::Frame()
                .With("name", Value::String(s.name))
                .With("signature", Value::Int(s.signature))
                .With("TotalSize", Value::Int(static_cast<int32_t>(std::min<uint32_t>(s.total_size, 0x1FFFFFFF))))
                .With("UsedSize", Value::Int(static_cast<int32_t>(std::min<uint32_t>(s.UsedSize(), 0x1FFFFFFF))))
                .With("kind", Value::String(s.kind));
  if (with_info) f.Set("info", s.info);
  f.Set("readOnly", Value::Bool(s.read_only));
  f.Set("storepassword", Value::Nil());
  // The default is the first store in the device's list. It is matched by address, so s must be
  // the device's own object and not a copy.
  f.Set("defaultStore", Value::Bool(&s == device_.stores().front().get()));
  f.Set("storeversion", Value::Int(4));
  return f;
}

}  // namespace sim
