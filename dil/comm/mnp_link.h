// The MNP link over a byte line: LR negotiation, numbered LTs with LAs, retransmission, LD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_line.h"
#include "mnp_frame.h"

namespace dilcomm {

// Link timers, process-wide settings (dil2_ext.h: DILX_SetMnpRetransmitTime, DILX_SetMnpAckTime).
// Read at each use, so a change reaches links that exist.
constexpr int32_t kDefaultRetransmitMs = 1000;  // an LT or LR without its answer is sent again
constexpr int32_t kDefaultAckMs = 2000;         // a quiet receiver repeats its last LA once
constexpr int kMaxRetransmits = 12;             // sends of one frame before the link gives up
void SetMnpRetransmitMs(int32_t ms);            // 0 restores the default
void SetMnpAckMs(int32_t ms);
int32_t MnpRetransmitMs();
int32_t MnpAckMs();

// The window a desktop offers in its answer to a link request: the setting DIL2_MNP_WINDOW, read
// when a pipe is made. Unset or empty: 1 (stop-and-wait). *window is set on success; anything
// but a whole number from 1 to 8 gives kDILErrMnpWindow.
constexpr const char* kMnpWindowVariable = "DIL2_MNP_WINDOW";
constexpr uint8_t kMaxMnpWindow = 8;
int32_t MnpWindowSetting(uint8_t* window);

// What went over the line, for benchmarks and tests.
struct MnpCounts {
  uint64_t line_bytes_out = 0;
  uint64_t line_bytes_in = 0;
  uint64_t payload_out = 0;      // bytes of LTs acknowledged
  uint64_t payload_in = 0;       // bytes of LTs taken in order
  uint64_t lt_sent = 0;          // first sends
  uint64_t lt_resent = 0;
  uint64_t most_outstanding = 0; // LTs sent and not yet acknowledged, at most
  uint64_t timer_expiries = 0;   // waits for an LA that ran out (each costs a retransmit time)
  uint64_t la_sent = 0;
  uint64_t duplicates = 0;       // LTs received again (one of the last window taken) and dropped
  uint64_t bad_frames = 0;
};

// One link. Every call has a deadline (on the line's ClockMs()) and returns a dil2.h code: 0, or
// kDILErrTimeout, kDILErrMnpNoAck, kDILErrMnpDisconnected, kDILErrMnpNegotiation,
// kDILErrPeerClosed, kDILErrSocket (the line failed). The line is borrowed and must outlive the link.
class MnpLink {
 public:
  // window: the most LTs we let be outstanding (our k); the answer never exceeds the offer.
  explicit MnpLink(ByteLine& line, uint8_t window = 1);

  // Desktop side. Looks at the line without waiting: *arrived once the device's LR is in.
  int32_t PollRequest(bool* arrived);
  // Waits for the device's LR (if it has not come), answers it and waits for its LA 0.
  int32_t Accept(int64_t deadline);
  // Calling side (a device, in tests and benchmarks): sends lr_body, takes the answer, sends LA 0.
  int32_t Call(const std::vector<uint8_t>& lr_body, int64_t deadline);

  // Exactly size bytes, waiting for LTs until the deadline; what came stays for the next read.
  int32_t Read(uint8_t* data, size_t size, int64_t deadline);
  // Sends size bytes as LTs and returns once the other side has acknowledged all of them.
  int32_t Write(const uint8_t* data, size_t size, int64_t deadline);
  // Takes in what the line holds now (without waiting) and gives the bytes ready to read.
  int32_t Available(size_t* count);
  // Ends the link: an LD with reason when it is up. Bytes received stay readable.
  void Close(uint8_t reason);

  // Time the line itself needs (a slow serial speed), added to both timers.
  void SetLineDelayMs(int32_t ms) { line_delay_ms_ = ms; }

  bool up() const { return up_; }
  // True when the other side ended the link with an LD.
  bool ended_by_peer() const { return ended_by_peer_; }
  const mnp::LinkParams& params() const { return params_; }
  const MnpCounts& counts() const { return counts_; }

 private:
  struct Outstanding {
    uint8_t seq;
    size_t size;
    std::vector<uint8_t> wire;
  };

  // Reads the line for at most wait_ms and handles each frame that ended.
  int32_t Pump(int32_t wait_ms);
  void HandleFrame(const std::vector<uint8_t>& body);
  void HandleTransfer(const std::vector<uint8_t>& body);
  void HandleAck(uint8_t received, uint8_t credit);
  int32_t SendBody(const std::vector<uint8_t>& body, std::vector<uint8_t>* wire_out = nullptr);
  int32_t SendWire(const std::vector<uint8_t>& wire);
  void SendAck(bool repeat);
  int32_t WaitMs() const;
  int32_t RetransmitMs() const { return MnpRetransmitMs() + line_delay_ms_; }
  int32_t AckMs() const { return MnpAckMs() + line_delay_ms_; }
  int32_t Resend();
  int32_t Answer();

  ByteLine& line_;
  uint8_t our_window_;
  int32_t line_delay_ms_ = 0;
  mnp::FrameReader reader_;
  std::vector<uint8_t> pending_;  // line bytes read and not yet framed (after an LR, until answered)
  size_t pending_head_ = 0;

  mnp::LinkParams offered_;      // the other side's LR
  mnp::LinkParams params_;       // agreed
  bool request_in_ = false;      // an LR came (desktop: the call; caller: the answer)
  bool bad_request_ = false;     // an LR we cannot use came
  bool repeat_request_ = false;  // the other side sent its LR again: ours was lost
  bool calling_ = false;
  bool answered_ = false;        // desktop: our LR is out, its LA 0 not yet in
  bool up_ = false;
  bool ended_by_peer_ = false;
  int32_t failure_ = 0;          // the first line failure; ends every later call

  uint8_t next_seq_ = 1;         // the next new LT's number
  std::vector<Outstanding> outstanding_;  // sent, not yet acknowledged, oldest first
  uint8_t credit_ = 1;
  bool progress_ = false;        // an LA acknowledged something
  bool nak_ = false;             // an LA asked for the outstanding LTs again
  uint8_t received_ = 0;         // the last LT taken in order
  bool ack_repeat_due_ = false;  // our last LA may be repeated once when the line goes quiet
  int64_t last_in_ms_ = 0;       // when bytes last came
  int64_t deadline_ = 0;         // of the call running
  std::vector<uint8_t> rbuf_;    // data taken in, not yet read
  size_t rhead_ = 0;
  MnpCounts counts_;
};

}  // namespace dilcomm
