// Requests and answers of a session, and the packets a device sends unasked.
#include "session.h"

#include <algorithm>
#include <chrono>
#include <thread>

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

Bytes Unknown(uint32_t command) {
  Bytes data;
  PutU32(&data, command);
  return EncodePacket(cmd::kUnknownCommand, data);
}

}  // namespace

bool ResultCode(const Packet& p, int32_t* code) {
  if (p.data.size() < 4) return false;
  *code = static_cast<int32_t>(GetU32(p.data.data()));
  return true;
}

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

// What the device sends of its own accord: 'helo' and a stray 'dres' 0 are dropped, a cancel is
// acknowledged, 'disc' ends the session, any other command is answered with 'unkn'.
int32_t Session::HandleUnasked(const Packet& p, bool* ended) {
  *ended = false;
  if (p.command == cmd::kHello) return 0;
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
  int32_t rc = Send(Unknown(p.command));
  return rc != 0 ? rc : kDILErrUnexpected;
}

int32_t Session::Drain() {
  for (;;) {
    bool any = false;
    int32_t rc = Poll(&any);
    if (rc != 0) return rc;
    if (!any) return 0;
    Packet p;
    rc = ReadOne(NowMs() + PacketDeadlineMs(), &p);
    if (rc != 0) return rc;
    bool ended = false;
    rc = HandleUnasked(p, &ended);
    if (ended) return rc;
    if (rc == kDILErrDevice || rc == kDILErrUnexpected) continue;  // not this request's business
    if (rc != 0) return rc;
  }
}

int32_t Session::Receive(std::initializer_list<uint32_t> accepted, int32_t wait_ms, Packet* answer) {
  if (!usable_) return kDILErrSessionClosed;
  int64_t deadline = NowMs() + (wait_ms >= 0 ? wait_ms : PacketDeadlineMs());
  if (wait_ms >= 0) {
    // A short wait: nothing at all is a valid outcome; once bytes come, the packet gets its
    // full deadline.
    for (;;) {
      bool any = false;
      int32_t rc = Poll(&any);
      if (rc != 0) return rc;
      if (any) break;
      if (NowMs() >= deadline) return kDILErrTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    deadline = NowMs() + PacketDeadlineMs();
  }
  for (;;) {
    int32_t rc = ReadOne(deadline, answer);
    if (rc != 0) return rc;
    uint32_t c = answer->command;
    if (c == cmd::kHello && !Accepts(accepted, c)) continue;
    if (IsCancel(c)) {
      rc = Send(EncodePacket(cmd::kOpCanceledAck, nullptr, 0));
      return rc != 0 ? rc : kDILErrCancelled;
    }
    if (c == cmd::kDisconnect) return Fail(kDILErrSessionClosed);
    if (c == cmd::kResult) {
      int32_t code = 0;
      if (!ResultCode(*answer, &code)) return kDILErrMalformed;
      if (code != 0) return DeviceError(code);
      return Accepts(accepted, c) || Accepts(accepted, kAnyAnswer) ? 0 : kDILErrUnexpected;
    }
    if (c == cmd::kUnknownCommand) return kDILErrUnsupported;
    if (Accepts(accepted, c) || Accepts(accepted, kAnyAnswer)) return 0;
    return kDILErrUnexpected;
  }
}

int32_t Session::Exchange(const Bytes& request,
                          std::initializer_list<uint32_t> accepted, Packet* answer) {
  if (!usable_) return kDILErrSessionClosed;
  int32_t rc = Drain();
  if (rc != 0) return rc;
  rc = Send(request);
  if (rc != 0) return rc;
  return Receive(accepted, -1, answer);
}

int32_t Session::Idle() {
  if (!usable_) return kDILErrSessionClosed;
  // A request we do not serve has had its 'unkn', a stray error its code kept: the session goes on.
  int32_t rc = Drain();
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
