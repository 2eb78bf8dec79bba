// The device's side of Dock packets: reading whole packets from a desktop and writing answers.
#ifndef SIM_DOCK_PACKET_IO_H
#define SIM_DOCK_PACKET_IO_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/transport.h"

namespace sim::dock {

constexpr uint32_t kMaxPacketData = 16u << 20;   // a desktop cannot make the device hold more per command
constexpr uint32_t kMaxPackageData = 64u << 20;  // except for a package, which may be larger
constexpr size_t kHeaderSize = 16;

struct Packet {
  uint32_t command = 0;
  bool indeterminate = false;  // sent with length 0xFFFFFFFF: data holds the NSOF streams read
  std::vector<uint8_t> data;
  uint32_t declared = 0;       // the header's length
  bool cut_short = false;      // Read stopped after `stop_after` bytes; the rest is not read
};

enum class ReadOutcome {
  kOk,
  kClosed,     // the stream ended or failed between packets
  kCut,        // the stream ended or failed inside a packet
  kIdle,       // no packet began within the idle time
  kLate,       // a packet began, then nothing of it arrived for as long as its deadline
  kBadHeader,  // the first eight bytes were not "newtdock"
  kTooLong,    // the declared length is beyond the limit
  kBadObject,  // an indeterminate-length packet whose NSOF is malformed
};

const char* ReadOutcomeName(ReadOutcome outcome);

class PacketChannel {
 public:
  explicit PacketChannel(Transport& transport) : transport_(transport) {}

  // Waits up to `idle` for a packet to begin, then for the rest of it as long as no more than
  // `deadline` passes without a byte: a long packet whose bytes keep coming is never cut.
  ReadOutcome Read(Packet* packet, std::chrono::milliseconds idle, std::chrono::milliseconds deadline);
  // The same, but a packet of `command` longer than `stop_after` gives only its first
  // `stop_after` bytes, with cut_short set; the rest stays unread (for SkipTo).
  ReadOutcome Read(Packet* packet, std::chrono::milliseconds idle, std::chrono::milliseconds deadline,
                   uint32_t command, uint32_t stop_after);
  // Drops bytes until a packet of `command` with no data begins; it is then the next one Read
  // gives. False when none began before the stream ended or was silent for `silence`.
  bool SkipTo(uint32_t command, std::chrono::milliseconds silence);

  // Each write sends the header, the data and its padding in one transport write.
  bool Write(uint32_t command, const std::vector<uint8_t>& data);
  bool Write(uint32_t command, const uint8_t* data, size_t size);
  bool WriteEmpty(uint32_t command) { return Write(command, nullptr, 0); }
  bool WriteLong(uint32_t command, uint32_t value);
  bool WriteResult(int32_t code) { return WriteLong(kResultCode, static_cast<uint32_t>(code)); }
  // A header that claims `length` data bytes, and nothing after it.
  bool WriteClaim(uint32_t command, uint32_t length);
  // Bytes as they are, outside any packet.
  bool WriteBytes(const std::vector<uint8_t>& bytes);

  uint64_t bytes_read() const { return bytes_read_; }

 private:
  static constexpr uint32_t kResultCode = 0x64726573;  // dres
  enum class Fill { kOk, kEnded, kTimedOut };
  Fill Need(size_t count, std::chrono::milliseconds silence);
  bool ReadNsofStream(std::vector<uint8_t>* out, std::chrono::milliseconds silence, ReadOutcome* failure);

  Transport& transport_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unread byte in buffer_
  uint64_t bytes_read_ = 0;
};

// Big-endian helpers over byte vectors.
void PutLong(std::vector<uint8_t>* out, uint32_t value);
uint32_t GetLong(const uint8_t* p);

}  // namespace sim::dock

#endif
