// Requests and answers of a session, and the packets a device sends unasked.
#include "session.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "browser.h"
#include "dock_codes.h"
#include "settings.h"

namespace dilproto {
namespace {

bool Accepts(std::initializer_list<uint32_t> accepted, uint32_t command) {
  return std::find(accepted.begin(), accepted.end(), command) != accepted.end();
}

bool IsCancel(uint32_t command) {
  return command == cmd::kOperationCanceled || command == cmd::kOperationCanceledAlt;
}

// Commands a device sends only in answer to a desktop's request ('dres' and 'unkn' aside).
bool IsAnswer(uint32_t command) {
  static const uint32_t kAnswers[] = {
      cmd::kStoreNames, cmd::kDefaultStore, cmd::kSoupNames, cmd::kSoupInfo, cmd::kIndexDescription,
      cmd::kSoupIDs,    cmd::kEntry,        cmd::kAddedID,   cmd::kLongData, cmd::kRefResult,
      cmd::kCallResult, cmd::kChangedEntry, cmd::kPassword,  cmd::kNewtonInfo, cmd::kNewtonName,
      cmd::kRequestToDock};
  return std::find(std::begin(kAnswers), std::end(kAnswers), command) != std::end(kAnswers);
}

// Requests the Newton sends when its owner starts an operation on it, or as part of one.
bool IsNewtonRequest(uint32_t command) {
  static const uint32_t kRequests[] = {
      cmd::kRequestToBrowse, cmd::kGetDevices,   cmd::kGetFilters,     cmd::kSetDrive,     cmd::kSetFilter,
      cmd::kGetDefaultPath,  cmd::kGetFiles,     cmd::kSetPath,        cmd::kGetFileInfo,  cmd::kResolveAlias,
      cmd::kLoadPackageFile, cmd::kImportFile,   cmd::kRestoreFile,    cmd::kGetRestoreOptions,
      cmd::kRestoreAll,      cmd::kSynchronize,  cmd::kSynchronizeAlt, cmd::kKeyboard};
  return std::find(std::begin(kRequests), std::end(kRequests), command) != std::end(kRequests);
}

// Commands that need no answer from us, or are answers themselves.
bool IsKnown(uint32_t command) {
  return IsAnswer(command) || IsNewtonRequest(command) || IsCancel(command) || command == cmd::kResult ||
         command == cmd::kUnknownCommand || command == cmd::kHello || command == cmd::kDisconnect ||
         command == cmd::kOpCanceledAck || command == cmd::kOperationDone;
}

// The command an 'unkn' names; false when its data is too short to name one.
bool NamedByUnknown(const Packet& p, uint32_t* command) {
  if (p.command != cmd::kUnknownCommand || p.data.size() < 4) return false;
  *command = GetU32(p.data.data());
  return true;
}

// Whether the packet that ended a request may answer nothing of ours, so that the request's own
// answer may still be on its way.
bool MayBeStray(uint32_t request, std::initializer_list<uint32_t> accepted, int32_t rc, const Packet& p) {
  uint32_t named = 0;
  if (rc == kDILErrUnexpected) return true;
  if (rc == kDILErrUnsupported) return NamedByUnknown(p, &named) && named != request;
  if (rc == kDILErrDevice) return !Accepts(accepted, cmd::kResult) && !Accepts(accepted, kAnyAnswer);
  return false;
}

// Whether `p` can be what the device says to `request`, the request's check aside: an accepted
// answer, a cancel, an error, or an 'unkn' naming the request.
bool IsOwnAnswer(uint32_t request, std::initializer_list<uint32_t> accepted, const Packet& p) {
  if (Accepts(accepted, p.command) || Accepts(accepted, kAnyAnswer) || IsCancel(p.command)) return true;
  int32_t code = 0;
  if (p.command == cmd::kResult) return !ResultCode(p, &code) || code != 0;
  uint32_t named = 0;
  if (p.command == cmd::kUnknownCommand) return !NamedByUnknown(p, &named) || named == request;
  return false;
}

// Whether an answer carries what a check can judge: an accepted command with data of its own.
bool Judged(std::initializer_list<uint32_t> accepted, const Packet& p) {
  return p.command != cmd::kResult && p.command != cmd::kUnknownCommand && !IsCancel(p.command) &&
         Accepts(accepted, p.command);
}

Bytes LongPacket(uint32_t command, uint32_t value) {
  Bytes data;
  PutU32(&data, value);
  return EncodePacket(command, data);
}

Bytes Unknown(uint32_t command) { return LongPacket(cmd::kUnknownCommand, command); }

}  // namespace

bool ResultCode(const Packet& p, int32_t* code) {
  if (p.data.size() < 4) return false;
  *code = static_cast<int32_t>(GetU32(p.data.data()));
  return true;
}

Session::Session(const Callbacks& callbacks) : link_(callbacks) {}
Session::~Session() = default;

Session::Wait::Wait(int32_t wait_ms)
    : wait_ms_(wait_ms), deadline_(NowMs() + wait_ms), limit_(NowMs() + int64_t{kHelloWaits} * wait_ms) {}

void Session::Wait::Hello() { deadline_ = std::min(limit_, NowMs() + wait_ms_); }

int32_t Session::Fail(int32_t code) {
  usable_ = false;
  return code;
}

int32_t Session::DeviceError(int32_t device_code) {
  newton_error_ = device_code;
  return kDILErrDevice;
}

// A packet dropped for want of memory leaves the stream in step: the call fails, the session goes on.
int32_t Session::ReadOne(int64_t deadline_ms, Packet* packet) {
  bool dropped = false;
  int32_t rc = ReadPacket(link_, deadline_ms, packet, &dropped);
  return rc == 0 || dropped ? rc : Fail(rc);
}

int32_t Session::ReadSkippingHello(Wait& wait, bool hello_wanted, Packet* packet) {
  for (;;) {
    int32_t rc = ReadOne(wait.deadline(), packet);
    if (rc != 0 || packet->command != cmd::kHello || hello_wanted) return rc;
    wait.Hello();
  }
}

int32_t Session::TimeoutMs() const {
  int32_t pipe = link_.pipe_timeout_ms();
  return pipe > 0 ? pipe : SessionTimeoutS() * 1000;
}

int32_t Session::WaitMs() const {
  int32_t deadline = PacketDeadlineMs();
  return deadline > 0 ? deadline : TimeoutMs();
}

int32_t Session::HelloAfterMs() const {
  int32_t set = dilproto::HelloAfterMs();
  return set > 0 ? set : TimeoutMs() / 2;
}

int32_t Session::Send(const Bytes& request) { return SendRaw(request.data(), request.size()); }

int32_t Session::SendRaw(const uint8_t* data, size_t size) {
  if (!usable_) return kDILErrSessionClosed;
  int32_t rc = link_.Write(data, size);
  if (rc == 0) rc = link_.Flush();
  return rc == 0 ? 0 : Fail(rc);
}

int32_t Session::Poll(bool* any) {
  *any = false;
  if (!usable_) return kDILErrSessionClosed;
  int32_t rc = link_.Poll(any);
  return rc == 0 ? 0 : Fail(rc);
}

bool Session::IsRequest(std::initializer_list<uint32_t> accepted, uint32_t command) {
  if (Accepts(accepted, command)) return false;
  return IsNewtonRequest(command) || (!Accepts(accepted, kAnyAnswer) && !IsKnown(command));
}

// The Newton waits for an answer to each of its requests: an operation we do not serve is
// refused, so that the owner sees an alert and the device goes back to idle.
int32_t Session::RefuseRequest(const Packet& p) {
  if (holding_) {
    held_.push_back(p.command);
    return 0;
  }
  return Refuse(p.command);
}

int32_t Session::Refuse(uint32_t command) {
  switch (command) {
    case cmd::kKeyboard:
      return Send(EncodePacket(cmd::kOperationDone, nullptr, 0));
    case cmd::kResolveAlias:
      return Send(LongPacket(cmd::kAliasResolved, 0));  // cannot resolve (we mark no alias)
    default:
      if (IsNewtonRequest(command)) {
        return Send(LongPacket(cmd::kResult, static_cast<uint32_t>(kNewtonAccessDenied)));
      }
      return Send(Unknown(command));
  }
}

void Session::HoldAnswers() { holding_ = true; }

int32_t Session::SendHeldAnswers() {
  holding_ = false;
  std::vector<uint32_t> held;
  held.swap(held_);
  for (uint32_t command : held) {
    int32_t rc = Refuse(command);
    if (rc != 0) return rc;
  }
  return 0;
}

// What the device sends of its own accord: 'helo', 'opdn', 'ocaa', a stray 'dres' 0, an 'unkn'
// and an answer to nothing are dropped (an 'unkn' is never answered, or two peers could loop), a
// stray error's code is kept, a cancel is acknowledged, 'disc' ends the session, and a request
// is refused (RefuseRequest).
int32_t Session::HandleUnasked(const Packet& p, bool* ended) {
  *ended = false;
  if (p.command == cmd::kHello || p.command == cmd::kUnknownCommand || IsAnswer(p.command) ||
      p.command == cmd::kOperationDone || p.command == cmd::kOpCanceledAck) {
    return 0;
  }
  if (IsCancel(p.command)) return Send(EncodePacket(cmd::kOpCanceledAck, nullptr, 0));
  if (p.command == cmd::kDisconnect) {
    *ended = true;
    return Fail(kDILErrSessionClosed);
  }
  if (p.command == cmd::kResult) {
    int32_t code = 0;
    if (ResultCode(p, &code) && code != 0) return DeviceError(code);
    return 0;
  }
  return RefuseRequest(p);
}

int32_t Session::Drain(bool serve) {
  for (;;) {
    bool any = false;
    int32_t rc = Poll(&any);
    if (rc != 0) return rc;
    if (!any) return 0;
    Packet p;
    rc = ReadOne(NowMs() + WaitMs(), &p);
    if (rc != 0) return rc;
    if (serve && browser_ != nullptr && browser_->Takes(p)) {
      rc = browser_->Handle(*this, p);
      if (!usable_) return rc;
      continue;
    }
    bool ended = false;
    rc = HandleUnasked(p, &ended);
    if (ended) return rc;
    if (rc == kDILErrDevice || rc == kDILErrUnexpected) continue;  // not this request's business
    if (rc != 0) return rc;
  }
}

int32_t Session::Begin() {
  if (!usable_) return kDILErrSessionClosed;
  if (browser_ != nullptr && browser_->busy()) return kDILErrNewtonBusy;
  int32_t rc = Drain();
  if (rc != 0 || in_control_ || browser_ == nullptr) return rc;
  rc = Send(EncodePacket(cmd::kDesktopInControl, nullptr, 0));
  if (rc == 0) in_control_ = true;
  return rc;
}

int32_t Session::Judge(std::initializer_list<uint32_t> accepted, const Packet& p) {
  uint32_t c = p.command;
  if (IsCancel(c)) {
    int32_t rc = Send(EncodePacket(cmd::kOpCanceledAck, nullptr, 0));
    return rc != 0 ? rc : kDILErrCancelled;
  }
  if (c == cmd::kDisconnect) return Fail(kDILErrSessionClosed);
  bool taken = Accepts(accepted, c) || Accepts(accepted, kAnyAnswer);
  if (c == cmd::kResult) {
    int32_t code = 0;
    if (!ResultCode(p, &code)) return kDILErrMalformed;
    if (code != 0) return DeviceError(code);
    return taken ? 0 : kDILErrUnexpected;
  }
  if (c == cmd::kUnknownCommand) return kDILErrUnsupported;
  return taken ? 0 : kDILErrUnexpected;
}

int32_t Session::Receive(std::initializer_list<uint32_t> accepted, int32_t wait_ms, Packet* answer) {
  if (!usable_) return kDILErrSessionClosed;
  int64_t until = NowMs() + std::max<int32_t>(wait_ms, 0);
  if (wait_ms >= 0) {
    // A short wait: nothing at all is a valid outcome; once bytes come, the packet gets the
    // session's wait.
    for (;;) {
      bool any = false;
      int32_t rc = Poll(&any);
      if (rc != 0) return rc;
      if (any) break;
      if (NowMs() >= until) return kDILErrTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Wait wait(WaitMs());
  for (;;) {
    int32_t rc = ReadSkippingHello(wait, Accepts(accepted, cmd::kHello), answer);
    if (rc != 0) return rc;
    if (IsRequest(accepted, answer->command)) {
      // Not the answer: the Newton asks for something while we wait. It is answered, and the
      // wait goes on (a short wait for what is left of it).
      rc = RefuseRequest(*answer);
      if (rc != 0) return rc;
      if (wait_ms >= 0) return Receive(accepted, static_cast<int32_t>(std::max<int64_t>(0, until - NowMs())), answer);
      continue;
    }
    return Judge(accepted, *answer);
  }
}

int32_t Session::DropTrailingResult() {
  bool any = false;
  int32_t rc = Poll(&any);
  if (rc != 0 || link_.buffered() < 12 || GetU32(link_.data() + 8) != cmd::kResult) return rc;
  Packet p;
  return ReadOne(NowMs() + WaitMs(), &p);
}

Verdict Session::JudgeAnswer(std::initializer_list<uint32_t> accepted, const Packet& p, AnswerCheck* check) {
  if (!Judged(accepted, p)) return Verdict::kOwn;
  Verdict v = memory_.Judge(p, NowMs());
  return check != nullptr ? Worse(v, check->Judge(p)) : v;
}

void Session::Candidates::Add(Verdict v, Packet&& p) {
  if (v == Verdict::kStray) return;
  if (!found || v < best) {
    answer = std::move(p);
    best = v;
    found = true;
    ambiguous = false;
  } else if (v == best && v != Verdict::kOwn && (p.command != answer.command || p.data != answer.data)) {
    ambiguous = true;
  }
}

int32_t Session::Resync(uint32_t request, std::initializer_list<uint32_t> accepted, AnswerCheck* check,
                        Candidates* found) {
  int32_t rc = Send(EncodePacket(cmd::kInStepProbe, nullptr, 0));
  if (rc != 0) return rc;
  // The device answers in order: what comes before the probe's 'unkn' answers earlier requests.
  Wait wait(WaitMs());
  for (;;) {
    Packet p;
    rc = ReadSkippingHello(wait, Accepts(accepted, cmd::kHello), &p);
    if (rc != 0) return rc;
    uint32_t named = 0;
    if (NamedByUnknown(p, &named) && named == cmd::kInStepProbe) return DropTrailingResult();
    if (p.command == cmd::kDisconnect) return Fail(kDILErrSessionClosed);
    if (!(found->found && found->best == Verdict::kOwn) && IsOwnAnswer(request, accepted, p)) {
      Verdict v = JudgeAnswer(accepted, p, check);
      if (v != Verdict::kStray) {
        found->Add(v, std::move(p));
        continue;
      }
    }
    if (p.command == cmd::kResult) continue;  // a result repeated
    bool ended = false;
    rc = HandleUnasked(p, &ended);
    if (ended || (rc != 0 && rc != kDILErrUnexpected)) return rc;
  }
}

int32_t Session::Answer(uint32_t request, std::initializer_list<uint32_t> accepted, Packet* answer,
                        AnswerCheck* check) {
  int32_t kept_error = newton_error_;
  int32_t rc = Receive(accepted, -1, answer);
  if (rc == kDILErrUnsupported) {
    int32_t drop = DropTrailingResult();
    if (drop != 0) return drop;
  }
  Verdict verdict = rc == 0 ? JudgeAnswer(accepted, *answer, check) : Verdict::kOwn;
  bool repeat = verdict != Verdict::kOwn;
  if (!usable_ || (!repeat && !MayBeStray(request, accepted, rc, *answer))) {
    if (rc == 0) memory_.Took(*answer, NowMs());
    return rc;
  }
  // What came first may answer an earlier request: the likeliest of it and of the answers that
  // come before the probe's is the result.
  Candidates found;
  if (rc == 0) found.Add(verdict, std::move(*answer));
  int32_t sync = Resync(request, accepted, check, &found);
  if (sync != 0) return sync;
  if (!found.found) {
    // What came was this request's answer after all (an error, say), unless it cannot be.
    return verdict == Verdict::kStray ? kDILErrOutOfStep : rc;
  }
  if (found.ambiguous) return kDILErrOutOfStep;
  newton_error_ = kept_error;  // a stray error says nothing about this request
  *answer = std::move(found.answer);
  rc = Judge(accepted, *answer);
  if (rc == 0) memory_.Took(*answer, NowMs());
  return rc;
}

int32_t Session::Exchange(const Bytes& request, std::initializer_list<uint32_t> accepted, Packet* answer,
                          AnswerCheck* check) {
  int32_t rc = Begin();
  if (rc != 0) return rc;
  rc = Send(request);
  if (rc != 0) return rc;
  return Answer(request.size() >= kHeaderSize ? GetU32(request.data() + 8) : 0, accepted, answer, check);
}

int32_t Session::Idle() {
  if (!usable_) return kDILErrSessionClosed;
  int32_t rc = 0;
  if (browser_ != nullptr) {
    // The Newton's owner can start an operation only once ours is over.
    if (in_control_) {
      rc = Send(EncodePacket(cmd::kOperationDone, nullptr, 0));
      if (rc != 0) return rc;
      in_control_ = false;
    }
    rc = browser_->Continue(*this, NowMs() + kIdleSendMs);
    if (!usable_) return rc;
  }
  // A request we do not serve has had its answer, a stray error its code kept: the session goes on.
  rc = Drain(true);
  if (!usable_) return rc;
  if (rc != 0 && browser_ != nullptr) return 0;  // the browser's own trouble ends no session
  if (rc != 0) return rc;
  if (NowMs() - link_.last_traffic_ms() >= HelloAfterMs()) {
    return Send(EncodePacket(cmd::kHello, nullptr, 0));
  }
  return 0;
}

// 'disc' is built in place, so that ending a session needs no memory and the device always hears of it.
void Session::Close() {
  if (usable_) {
    const uint8_t disc[kHeaderSize] = {'n', 'e', 'w', 't', 'd', 'o', 'c', 'k', 'd', 'i', 's', 'c', 0, 0, 0, 0};
    SendRaw(disc, sizeof disc);
  }
  usable_ = false;
}

}  // namespace dilproto
