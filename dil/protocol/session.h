// One protocol session with a device: the handshake, one request and its answer at a time, and
// what the device sends unasked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dil2.h"
#include "link.h"
#include "packet.h"

namespace dilproto {

// In an `accepted` list: any command is a valid answer (an extension chooses its own).
constexpr uint32_t kAnyAnswer = 0;

class Browser;

class Session : public frames::Counted {
 public:
  explicit Session(const Callbacks& callbacks);
  ~Session();

  // Runs the docking handshake as the desktop (2.x, or the 1.x flow for an older device) with
  // the password (UTF-8; empty: none). 0, or an error with the session left unusable;
  // kDILErrDevice keeps the device's code in newton_error().
  int32_t Open(const std::string& password);

  // Sends one packet (already encoded) and reads the answer whose command is in `accepted`.
  // Skips 'helo' (unless it is asked for); a 'dres' with a code other than 0 gives kDILErrDevice (code kept), 'unkn'
  // kDILErrUnsupported, 'opca' kDILErrCancelled (after answering 'ocaa'), another command
  // kDILErrUnexpected: the session stays usable after those. A transport failure, a missed
  // deadline or a packet that breaks the framing ends the session: kDILErrSessionClosed from then on.
  // A packet that may answer no request of ours (one of another kind, an unasked 'dres' 0, an
  // 'unkn' naming another command, an error where the request has an answer of its own) is
  // followed by a probe that brings the session back in step: the request's own answer, when
  // it comes before the probe's, is the result, and the next request gets its own answer.
  int32_t Exchange(const Bytes& request, std::initializer_list<uint32_t> accepted,
                   Packet* answer);
  // Reads the answer to `request` (a command already sent in full) as Exchange does.
  int32_t Answer(uint32_t request, std::initializer_list<uint32_t> accepted, Packet* answer);
  // Sends one packet that has no answer.
  int32_t Send(const Bytes& request);
  // Reads one answer as Exchange does, without sending first, waiting at most `wait_ms`
  // (the packet deadline when negative). kDILErrTimeout when nothing at all came in time.
  int32_t Receive(std::initializer_list<uint32_t> accepted, int32_t wait_ms, Packet* answer);

  // Handles what the device sent unasked; sends 'helo' after a long silence. With a package
  // folder set, it first ends the desktop's operation ('opdn'), then serves the Newton's browser
  // and sends more of a package being installed. Returns soon (a package goes out across several
  // calls): 0, or the error that ended the session.
  int32_t Idle();
  // Before a desktop request: kDILErrNewtonBusy while an operation of the Newton's is under way;
  // else refuses what the Newton asked meanwhile and takes control again ('dsnc') once Idle gave
  // it up.
  int32_t Begin();
  // Sends 'disc' when the session is still usable; the session is unusable afterwards.
  void Close();

  // Sends one piece of a packet (used for packages) and asks for it to be flushed, so that a
  // transport that buffers until a flush passes every piece on: a failure ends the session.
  int32_t SendRaw(const uint8_t* data, size_t size);
  // True when the device has sent something (a cancel during a package, for instance).
  int32_t Poll(bool* any);
  // While a packet is half sent, the answers to the Newton's requests wait: HoldAnswers keeps
  // them, SendHeldAnswers (once the packet is whole) sends them and ends the hold.
  void HoldAnswers();
  int32_t SendHeldAnswers();
  bool holding() const { return holding_; }
  // Marks the session ended (a packet was left half sent).
  void Break() { usable_ = false; }

  bool usable() const { return usable_; }
  int64_t last_traffic_ms() const { return link_.last_traffic_ms(); }
  int32_t newton_error() const { return newton_error_; }
  const DILNewtonInfo& info() const { return info_; }
  const Bytes& owner_name_utf16() const { return owner_name_; }  // big-endian units
  bool is_1x() const { return old_device_; }

 private:
  int32_t ReadOne(int64_t deadline_ms, Packet* packet);
  // The outcome of `p` as an answer (see Exchange); answers a cancel.
  int32_t Judge(std::initializer_list<uint32_t> accepted, const Packet& p);
  // Sends the probe and reads up to its answer; the first packet on the way that can be the
  // request's own answer goes to *own.
  int32_t Resync(uint32_t request, std::initializer_list<uint32_t> accepted, Packet* own, bool* found);
  // Drops a 'dres' already there behind an 'unkn' (some devices send both for one command).
  int32_t DropTrailingResult();
  int32_t Fail(int32_t code);  // a code that ends the session
  int32_t DeviceError(int32_t device_code);
  // Unasked packets already waiting: before a request, or (`serve`) the Newton's while idle.
  int32_t Drain(bool serve = false);
  int32_t HandleUnasked(const Packet& p, bool* ended);
  // Whether `command`, where one of `accepted` was awaited, is a request of the Newton's (or a
  // command we do not know) rather than an answer.
  static bool IsRequest(std::initializer_list<uint32_t> accepted, uint32_t command);
  // Answers a Newton request that is not served: 'dres' -28031, 'opdn' for 'kybd', 'alir' 0 for
  // 'rali', 'unkn' for a command we do not know.
  int32_t RefuseRequest(const Packet& p);
  int32_t Refuse(uint32_t command);
  int32_t ReadName(const Packet& p);
  int32_t CheckPassword(const std::string& password, uint64_t desktop_challenge,
                        uint64_t newton_challenge, bool* plain_proof);
  int32_t HandshakeStep(int64_t deadline_ms, uint32_t expected, Packet* p);

  Link link_;
  bool usable_ = false;
  bool old_device_ = false;
  bool holding_ = false;
  bool in_control_ = false;  // the desktop's operation is open ('dsnc' sent, no 'opdn' since)
  std::unique_ptr<Browser> browser_;  // with a package folder
  std::vector<uint32_t> held_;  // requests whose answers wait for a half-sent packet
  int32_t newton_error_ = 0;
  DILNewtonInfo info_{};
  Bytes owner_name_;
};

// Holds the answers to the Newton's requests for its lifetime, or until Release.
class HeldAnswers {
 public:
  explicit HeldAnswers(Session& s) : s_(s) { s_.HoldAnswers(); }
  ~HeldAnswers() {
    if (s_.holding()) s_.SendHeldAnswers();
  }
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;
  int32_t Release() { return s_.SendHeldAnswers(); }

 private:
  Session& s_;
};

// The 'dres' code of a packet; false when its data is shorter than 4 bytes.
bool ResultCode(const Packet& p, int32_t* code);

}  // namespace dilproto
