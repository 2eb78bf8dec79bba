// One protocol session with a device: the handshake, one request and its answer at a time, and
// what the device sends unasked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "answer_memory.h"
#include "dil2.h"
#include "link.h"
#include "packet.h"

namespace dilproto {

// In an `accepted` list: any command is a valid answer (an extension chooses its own).
constexpr uint32_t kAnyAnswer = 0;

// A request's own test of an answer of a command it accepts: whether the answer is the request's
// or one the device sent before (an entry of another id, an id already given). Called for each
// such answer that reaches the request until one is judged kOwn; that one is the result when
// there is one, else the likeliest of the others (see Verdict).
class AnswerCheck {
 public:
  virtual Verdict Judge(const Packet& p) = 0;

 protected:
  ~AnswerCheck() = default;
};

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
  // wait (WaitMs) or a packet that breaks the framing ends the session: kDILErrSessionClosed from then on.
  // A packet that may answer no request of ours (one of another kind, an unasked 'dres' 0, an
  // 'unkn' naming another command, an error where the request has an answer of its own) is
  // followed by a probe that brings the session back in step: the request's own answer, when
  // it comes before the probe's, is the result, and the next request gets its own answer.
  // An accepted answer that may be a repeat of an earlier one (kSuspect or kStray by `check`,
  // and by the session's memory for answers without an identity: see AnswerMemory) is followed
  // by the probe too: of the answers that come before the probe's, the likeliest to be the
  // request's own is the result. kDILErrOutOfStep when none can be (a kStray answer alone), or
  // when two equally likely ones differ.
  int32_t Exchange(const Bytes& request, std::initializer_list<uint32_t> accepted,
                   Packet* answer, AnswerCheck* check = nullptr);
  // Reads the answer to `request` (a command already sent in full) as Exchange does.
  int32_t Answer(uint32_t request, std::initializer_list<uint32_t> accepted, Packet* answer,
                 AnswerCheck* check = nullptr);
  // Sends one packet that has no answer.
  int32_t Send(const Bytes& request);
  // Reads one answer as Exchange does, without sending first, waiting at most `wait_ms` for it
  // to begin (negative: the session's wait). kDILErrTimeout when nothing at all came in time.
  int32_t Receive(std::initializer_list<uint32_t> accepted, int32_t wait_ms, Packet* answer);

  // The session's time-out: the one the caller set on the library pipe behind the callbacks
  // (CD_SetTimeout), else the session setting (DILX_SetSessionTimeout). 'stim' tells the device.
  int32_t TimeoutMs() const;
  // How long the session waits for an answer: the packet deadline setting (DILX_SetPacketDeadline),
  // else the time-out. Each 'helo' from the device starts the wait again, up to ten waits in all.
  int32_t WaitMs() const;
  // The silence after which Idle sends 'helo': the setting (DILX_SetHelloInterval), else half the
  // time-out.
  int32_t HelloAfterMs() const;

  // Handles what the device sent unasked; sends 'helo' after a silence of HelloAfterMs. With a package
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
  AnswerMemory& memory() { return memory_; }

 private:
  // The wait for one answer: WaitMs from its start, begun again by each 'helo' the device sends
  // meanwhile (the device shows it is alive and working), never past kHelloWaits waits in all.
  class Wait {
   public:
    explicit Wait(int32_t wait_ms);
    int64_t deadline() const { return deadline_; }
    void Hello();

   private:
    int32_t wait_ms_;
    int64_t deadline_, limit_;
  };
  // The answers that came for a request that may be its own: the likeliest (the first judged
  // kOwn, else one of the best verdict, which is ambiguous when two of that verdict differ).
  struct Candidates {
    bool found = false;
    Verdict best = Verdict::kStray;
    Packet answer;
    bool ambiguous = false;
    void Add(Verdict v, Packet&& p);
  };

  int32_t ReadOne(int64_t deadline_ms, Packet* packet);
  // Reads the next packet that is not a 'helo' (unless `hello_wanted`); each 'helo' begins the wait again.
  int32_t ReadSkippingHello(Wait& wait, bool hello_wanted, Packet* packet);
  // The verdict of the request's check and the session's memory on an accepted answer.
  Verdict JudgeAnswer(std::initializer_list<uint32_t> accepted, const Packet& p, AnswerCheck* check);
  // The outcome of `p` as an answer (see Exchange); answers a cancel.
  int32_t Judge(std::initializer_list<uint32_t> accepted, const Packet& p);
  // Sends the probe and reads up to its answer; the packets on the way that can be the request's
  // own answer go to *found.
  int32_t Resync(uint32_t request, std::initializer_list<uint32_t> accepted, AnswerCheck* check,
                 Candidates* found);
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
  int32_t HandshakeStep(uint32_t expected, Packet* p);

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
  AnswerMemory memory_;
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
