// The device's end of an MNP link: it opens the link, then carries the Dock stream in LT frames.
#ifndef SIM_TRANSPORT_MNP_LINK_H
#define SIM_TRANSPORT_MNP_LINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults.h"
#include "sim/mnp.h"
#include "sim/transport.h"
#include "transport/mnp_frame.h"

namespace sim {

// A Transport whose bytes travel in LT frames over `line`. A thread of its own reads the line,
// acknowledges the desktop's LTs as they arrive (also while Write waits for its own acks) and
// takes the desktop's LAs. Writes go out in LTs of the agreed size, as many at once as the
// agreed window and the desktop's credit allow, and return when all are acknowledged; an LT not
// acknowledged in time, or one an LA shows was lost, is sent again. The line outlives the link
// and stays open after it: Close ends the link, not the line.
class MnpLink final : public Transport {
 public:
  using Log = std::function<void(const std::string&)>;
  MnpLink(Transport& line, MnpOptions options, const FaultPlan& faults, Log log);
  ~MnpLink() override;
  MnpLink(const MnpLink&) = delete;
  MnpLink& operator=(const MnpLink&) = delete;

  enum class Opened { kOpen, kRefused, kNoAnswer, kLineClosed, kCancelled };
  // Sends the device's LR (again every retransmit time) until a desktop answers with an LR the
  // device accepts (then LA 0 goes out) or refuses (LD with the reason), within open_limit.
  Opened Open();

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override;
  IoStatus Write(const uint8_t* data, size_t size) override;
  // kEnd: LD 255 (user-initiated) goes out; kReset: the link just stops. The receiver stops.
  void Close(CloseMode mode) override;
  bool PeerGone() override;
  // Makes waiting calls return at once (kClosed) and stops the receiver.
  void Cancel();

  struct Stats {
    uint64_t frames_sent = 0, frames_received = 0, bad_frames = 0, retransmissions = 0;
    uint64_t line_bytes_sent = 0;
  };
  Stats stats();
  mnp::LinkParameters parameters();

 private:
  enum class State { kIdle, kOpening, kOpen, kEnded };
  struct Outstanding {
    uint8_t seq;
    std::vector<uint8_t> body;
  };
  using FrameKind = FaultPlan::FrameFault::Frame;

  void Receive();
  void HandleBody(const std::vector<uint8_t>& body);
  void HandleBad();
  void HandleTransfer(const mnp::Frame& f, const std::vector<uint8_t>& body);
  void HandleAck(const mnp::Frame& f);
  void AckReceived(bool counted);  // LA for the last LT received, as the faults allow
  void SendAck();
  void SendDisconnect(uint8_t reason);
  void Retransmit(const char* why);
  void SendFrame(FrameKind kind, const std::vector<uint8_t>& body);  // commits the frame faults
  void Put(const std::vector<uint8_t>& frame);
  bool Ended() const { return state_ == State::kEnded || cancelled_; }
  void Stop();
  void Note(const std::string& line) {
    if (log_) log_("mnp: " + line);
  }

  Transport& line_;
  MnpOptions options_;
  FaultPlan faults_;
  Log log_;
  std::mt19937 random_;
  uint32_t sent_of_kind_[3] = {0, 0, 0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread receiver_;
  bool stop_ = false;
  bool cancelled_ = false;
  bool line_gone_ = false;
  bool peer_disconnected_ = false;
  bool gave_up_ = false;
  bool silent_ = false;  // a fault: nothing goes out, no frame is taken
  uint8_t refusal_ = 0;
  bool refused_ = false;
  State state_ = State::kIdle;
  mnp::FrameReader reader_;
  mnp::LinkParameters params_;

  // Receiving.
  std::deque<uint8_t> received_;
  uint8_t last_received_ = 0;  // N(S) of the last LT taken in order; 0 before the first
  uint32_t transfers_in_ = 0;  // LTs taken in order
  struct DelayedAck {
    std::chrono::steady_clock::time_point due;
    uint8_t received;
  };
  std::vector<DelayedAck> delayed_acks_;

  // Sending.
  uint8_t next_seq_ = 1;
  uint8_t credit_ = 1;
  std::deque<Outstanding> outstanding_;
  std::chrono::steady_clock::time_point sent_at_;  // of the oldest outstanding LT's last sending
  int tries_ = 0;
  int last_nak_ = -1;  // N(R) of the last negative LA acted on

  Stats stats_;
};

}  // namespace sim

#endif
