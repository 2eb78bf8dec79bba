// A desktop's end of an MNP link, written in the tests from the frames' bytes, to drive the device.
#ifndef SIM_DOCK_MNP_DESKTOP_H
#define SIM_DOCK_MNP_DESKTOP_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/transport.h"

namespace sim::testing {

// Single-threaded: frames are read, and LTs acknowledged, only inside Open, Read and Write.
// By default it behaves as the simplest desktops do: a window of 8, LTs sent without waiting for
// their LAs (Write returns once they are out), never a retransmission.
class MnpDesktop final : public Transport {
 public:
  struct Options {
    uint8_t window = 8;
    bool retransmit = false;  // resend unacknowledged LTs after `retransmit_after`
    std::chrono::milliseconds retransmit_after{100};
    bool wait_for_acks = false;  // Write returns only once its LTs are acknowledged
    size_t info_size = 256;
    std::vector<uint8_t> link_request;  // the LR body to answer with; empty: the usual one with `window`
  };
  explicit MnpDesktop(Transport& line) : MnpDesktop(line, Options{}) {}
  MnpDesktop(Transport& line, Options options) : line_(line), o_(options) {}

  // Waits for the device's LR, answers it and waits for LA 0; false when that did not happen.
  bool Open(std::chrono::milliseconds limit = std::chrono::seconds(5));

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override;
  IoStatus Write(const uint8_t* data, size_t size) override;
  void Close(CloseMode mode) override;  // LD 255 on kEnd
  bool PeerGone() override { return device_ld_; }
  // Reads frames for `time`, acknowledging LTs.
  void Pump(std::chrono::milliseconds time);

  // Frames as they arrived.
  std::vector<uint8_t> device_lr;     // the device's LR frame, whole
  std::vector<uint8_t> acks;          // N(R) of each LA
  std::vector<uint8_t> ack_credits;   // N(k) of each LA
  std::vector<uint8_t> transfer_seqs; // N(S) of each LT, repeats included
  size_t largest_transfer = 0;        // info bytes of the device's largest LT
  bool device_ld_ = false;
  uint8_t ld_reason = 0;
  size_t bad_frames = 0;
  size_t unacked() const { return outstanding_.size(); }
  // Sends a frame body as it is (for bodies a test makes up).
  void SendBody(const std::vector<uint8_t>& body);
  // The next LTs are sent with these sequence numbers' acks withheld: the test's own LA faults.
  std::vector<uint8_t> withhold_acks_for;

 private:
  bool PumpOnce(std::chrono::milliseconds wait);  // false when the line ended
  void OnFrame(const std::vector<uint8_t>& body);
  void Ack(uint8_t seq);

  Transport& line_;
  Options o_;
  // Reader state.
  int state_ = 0;
  std::vector<uint8_t> body_;
  uint8_t crc_low_ = 0;
  bool got_lr_ = false, got_la0_ = false;
  // Data.
  std::deque<uint8_t> in_;
  uint8_t last_in_ = 0;
  uint8_t next_out_ = 1;
  struct Sent {
    uint8_t seq;
    std::vector<uint8_t> body;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Sent> outstanding_;
};

}  // namespace sim::testing

#endif
