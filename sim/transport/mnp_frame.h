// The device's MNP frames: CRC, stuffing, a bounded frame reader, and the LR, LT, LA and LD it sends and reads.
#ifndef SIM_TRANSPORT_MNP_FRAME_H
#define SIM_TRANSPORT_MNP_FRAME_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::mnp {

// A frame on the line: SYN DLE STX, the stuffed body (header-length byte, header, info), DLE ETX,
// then the CRC-16/ARC of the unstuffed body and the ETX byte, low byte first. Inside the body
// every DLE is sent twice.
constexpr uint8_t kSyn = 0x16, kDle = 0x10, kStx = 0x02, kEtx = 0x03;

enum class FrameType : uint8_t {  // on the wire, never renumbered
  kLinkRequest = 1,
  kLinkDisconnect = 2,
  kLinkTransfer = 4,
  kLinkAck = 5,
};

// A desktop cannot make the device hold more than this per frame: the largest body it could
// need is a 4-byte LT header and 256 info bytes; the rest is slack for long LRs.
constexpr size_t kMaxBody = 512;
// The info field the device sends and takes: 256 bytes when both agree on it, else N401 (64).
constexpr size_t kLongInfo = 256;
constexpr size_t kShortInfo = 64;

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// The whole frame for `body` (which starts with the header-length byte).
std::vector<uint8_t> Encode(const std::vector<uint8_t>& body);

// Bodies of the frames the device sends.
std::vector<uint8_t> DeviceLinkRequest();  // the LR a Newton sends (k = 8, N401 = 64, optimised)
std::vector<uint8_t> LinkTransfer(uint8_t seq, const uint8_t* info, size_t size);
std::vector<uint8_t> LinkAck(uint8_t received, uint8_t credit);
std::vector<uint8_t> LinkDisconnect(uint8_t reason);

// Finds frames in a byte stream: noise and SYNs before a start are skipped, a frame whose body
// would pass kMaxBody is given up before it is buffered, and one whose CRC fails is counted.
class FrameReader {
 public:
  enum class Event { kNone, kFrame, kBadFrame };
  // Takes one byte; kFrame when it completes a good frame (its body in body()), kBadFrame when
  // it completes a frame that fails its check or breaks off one that cannot be a frame.
  Event Push(uint8_t byte);
  const std::vector<uint8_t>& body() const { return body_; }

 private:
  enum class State { kHunt, kHuntDle, kBody, kBodyDle, kCrcLow, kCrcHigh } state_ = State::kHunt;
  std::vector<uint8_t> body_;
  uint16_t crc_ = 0;
  uint8_t crc_low_ = 0;
};

// A frame read from its body. The header-length byte is trusted for LT and LA only: a Newton's
// LR misstates it.
struct Frame {
  FrameType type{};
  uint8_t seq = 0;      // LT: N(S); LA: N(R)
  uint8_t credit = 0;   // LA: N(k)
  uint8_t reason = 0;   // LD
  size_t info_at = 0;   // LT: where the info starts in the body
};
std::optional<Frame> Parse(const std::vector<uint8_t>& body);

// What a desktop's LR asks for, and what the device makes of it.
struct LinkParameters {
  uint8_t window = 1;       // k: LTs outstanding at once
  size_t info_size = kShortInfo;
  bool fixed_headers = false;  // data-phase optimisation bit 1
};
// The desktop's LR as the device accepts it; std::nullopt with the LD reason to give when it is
// not one it can work with (2: no constant parameter 1; 3: a parameter it cannot accept).
std::optional<LinkParameters> ReadLinkRequest(const std::vector<uint8_t>& body, uint8_t* refusal);

}  // namespace sim::mnp

#endif
