// Faults the simulated Newton can be told to commit: on the byte stream and in its Dock answers.
#ifndef SIM_FAULTS_H
#define SIM_FAULTS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/transport.h"

namespace sim {

// Offsets count the bytes of one direction from the start of the connection.
struct FaultPlan {
  // The link goes down once the device has written this many bytes (the rest are not sent).
  std::optional<uint64_t> drop_after_written;
  // The link goes down once the device has read this many bytes.
  std::optional<uint64_t> drop_after_read;
  CloseMode drop_mode = CloseMode::kEnd;

  // Once the device has written this many bytes it stops, for stall_time or, when that is not
  // given, until the link is closed or the simulator is stopped. Either stall ends when the
  // desktop hangs up.
  std::optional<uint64_t> stall_after_written;
  std::optional<std::chrono::milliseconds> stall_time;

  // Every write leaves in pieces of trickle_bytes with trickle_delay between them.
  uint32_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_delay{0};

  // The byte at this output offset is XORed with corrupt_mask.
  std::optional<uint64_t> corrupt_at;
  uint8_t corrupt_mask = 0xFF;

  // Dock-level faults, by command: answer with `dres` error_code instead of the real answer,
  // with a header that claims claimed_length data bytes (and nothing after it), or with
  // garbage_length bytes that are no packet at all. `nth` counts the command's arrivals from 1;
  // 0 means every arrival.
  struct CommandFault {
    uint32_t command = 0;
    uint32_t nth = 0;
    enum class Kind { kError, kOversize, kGarbage } kind = Kind::kError;
    int32_t error_code = 0;
    uint32_t claimed_length = 0;
    uint32_t garbage_length = 0;
  };
  std::vector<CommandFault> command_faults;

  bool Empty() const;
};

// Reads one fault from its text form and adds it to `plan`; false (with a message) when the
// text is not a fault. Forms:
//   drop:N[:reset]        drop the link after the device wrote N bytes
//   drop-read:N[:reset]   drop it after the device read N bytes
//   stall:N[:MS]          stop writing after N bytes, for MS milliseconds or for good
//   trickle:BYTES:MS      write in pieces of BYTES with MS between them
//   corrupt:N[:MASK]      XOR output byte N with MASK (default 0xFF; decimal or 0x hex)
//   error:CMD:CODE[:NTH]  answer command CMD (four characters) with `dres` CODE
//   oversize:CMD[:LEN]    answer CMD with a header claiming LEN bytes (default 0x7FFFFFF0)
//   garbage:CMD[:LEN]     answer CMD with LEN bytes that are no packet (default 64)
bool ParseFault(const std::string& text, FaultPlan* plan, std::string* message);

// A transport that commits the byte-stream faults of a plan on the way through to `inner`.
class FaultyTransport final : public Transport {
 public:
  FaultyTransport(Transport& inner, FaultPlan plan);
  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override;
  IoStatus Write(const uint8_t* data, size_t size) override;
  void Close(CloseMode mode) override;
  bool PeerGone() override;
  // Ends a stall at once (the link is closed).
  void Cancel();
  uint64_t written() const { return written_; }
  uint64_t read() const { return read_; }

 private:
  IoStatus WriteSpan(const uint8_t* data, size_t size);
  bool Sleep(std::chrono::milliseconds time);  // false when cancelled
  // Waits out a stall (for good without a time); false when the desktop hung up or the
  // transport was cancelled meanwhile.
  bool Stall(std::optional<std::chrono::milliseconds> time);
  void Drop();

  Transport& inner_;
  FaultPlan plan_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool dropped_ = false;
  // What the desktop sent during a stall, read so that its hang-up shows behind it; served to
  // later reads. At most kMaxHeld bytes: a desktop cannot make a stalled device hold more.
  static constexpr size_t kMaxHeld = 1u << 20;
  std::vector<uint8_t> held_;
  bool peer_gone_ = false;  // the desktop hung up during a stall
};

}  // namespace sim

#endif
