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

  // Faults on the device's own packets, found by their command as the device writes them: its
  // output is followed packet by packet (while each header comes in one write, as the device
  // writes them; the first that does not, or that is no packet's, ends the following). `nth`
  // counts the device's packets of `command` from the start of the connection, from 1; 0 means
  // every one.
  struct PacketFault {
    enum class Kind {
      kRepeat,  // the packet goes out once more: `delay` later (the device's reads and writes
                // meanwhile go on), or just in front of the device's next packet, or of its next
                // packet of the same command (`when`)
      kLate,    // the packet goes out `delay` late, with 'helo' every `hello_every` meanwhile
                // (0: none); the device does nothing else meanwhile
    } kind = Kind::kRepeat;
    uint32_t command = 0;
    uint32_t nth = 1;
    std::chrono::milliseconds delay{50};
    enum class When { kLater, kBeforeNext, kBeforeSame } when = When::kLater;
    std::chrono::milliseconds hello_every{0};
  };
  std::vector<PacketFault> packet_faults;

  // MNP faults, committed when the device speaks MNP. `nth` counts from 1.
  struct FrameFault {
    enum class Kind {
      kDrop,        // the device's nth frame of `frame` is lost on the line
      kDuplicate,   // ... goes out twice
      kCorrupt,     // ... goes out with a byte of its body XORed with `mask`
      kDelayAck,    // the LA for the nth LT the device receives goes out `delay` late
      kStopAcking,  // no LA after the one for the nth LT received (0: none at all)
      kDisconnect,  // once the nth LT has been received the device sends LD `reason` and ends
      kSilence,     // once the nth LT has been received the device sends nothing more and takes
                    // no frame: a line gone dead (its end is still noticed)
    } kind = Kind::kDrop;
    enum class Frame { kLinkRequest, kLinkTransfer, kLinkAck } frame = Frame::kLinkTransfer;
    uint32_t nth = 1;
    uint8_t mask = 0xFF;
    std::chrono::milliseconds delay{0};
    uint8_t reason = 0;
  };
  std::vector<FrameFault> frame_faults;
  // Frames lost or damaged at random, in percent: the device's frames on their way out, and the
  // desktop's on their way in (a damaged one fails the device's check). Seeded, so repeatable.
  double out_drop_percent = 0, out_corrupt_percent = 0;
  double in_drop_percent = 0, in_corrupt_percent = 0;
  uint32_t frame_loss_seed = 1;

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
// Faults on the device's own packets (CMD is the device's command, such as entr; N counts its
// packets of that command from 1, 0 is every one):
//   repeat:CMD:N[:MS|next|same]  send the Nth CMD again MS later (default 50), or in front of the
//                           device's next packet, or of its next CMD
//   late:CMD:N:MS[:HELO]    send the Nth CMD MS late, with 'helo' every HELO ms meanwhile (default none)
// MNP frame faults (FRAME is lr, lt or la):
//   frame-drop:FRAME:N          lose the device's Nth frame of that kind
//   frame-dup:FRAME:N           send it twice
//   frame-corrupt:FRAME:N[:MASK]  XOR a byte in the middle of its body with MASK (default 0xFF)
//   ack-delay:N:MS              send the LA for the Nth LT received MS late
//   ack-stop:N                  acknowledge no LT after the Nth (0: none)
//   send-ld:N[:REASON]          send LD (reason default 0) once N LTs have come, and end the link
//   silent:N                    once N LTs have come, send nothing and take no frame
//   frame-loss:DROP:CORRUPT[:IN_DROP:IN_CORRUPT[:SEED]]  percent of frames lost or damaged at random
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
  // Writes what the device wrote, with the byte-stream faults.
  IoStatus Pass(const uint8_t* data, size_t size);

  // The packet faults (PacketFault): the device's output followed packet by packet.
  using Clock = std::chrono::steady_clock;
  struct Copy {
    std::vector<uint8_t> bytes;
    uint32_t command = 0;
    Clock::time_point due;
    FaultPlan::PacketFault::When when = FaultPlan::PacketFault::When::kLater;
  };
  // At a packet boundary, before the packet `data` begins (null: none, a read): the copies that
  // are due go out, then the hold of a late packet.
  IoStatus AtBoundary(const uint8_t* data, size_t size);
  IoStatus SendCopies(const uint32_t* next_command);
  IoStatus Hold(const FaultPlan::PacketFault& f);
  // When the next timed copy is due (max: none waits).
  Clock::time_point NextDue() const;
  bool following_ = true;     // false once the output could not be followed
  uint64_t packet_left_ = 0;  // bytes of the packet under way still to come (0: at a boundary)
  std::vector<std::pair<uint32_t, uint32_t>> counts_;  // packets written per command
  const FaultPlan::PacketFault* capturing_ = nullptr;  // the repeat whose packet is being copied
  std::vector<uint8_t> capture_;
  std::vector<Copy> copies_;  // repeats waiting to go out, in order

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
