// MNP frames on the wire: the CRC, stuffing, a frame reader for hostile bytes, and the LR, LT, LA
// and LD forms of the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dilcomm::mnp {

// A frame on the wire:  SYN DLE STX | body, stuffed | DLE ETX | FCS low, FCS high
// body = header-length byte, header (type first, then parameters), info. Inside the body every
// DLE is doubled. The FCS is CRC-16/ARC over the unstuffed body and the ETX byte.
constexpr uint8_t kSyn = 0x16;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// Frame types, on the wire; never renumber.
enum FrameType : uint8_t {
  kLinkRequest = 1,
  kLinkDisconnect = 2,
  kLinkTransfer = 4,
  kLinkAck = 5,
};

constexpr size_t kMaxInfo = 256;  // the largest info field a link negotiates
// The largest unstuffed body the reader takes: a full LT with room for a long header. A device
// cannot make the reader hold more than this for one frame.
constexpr size_t kMaxBody = 512;

// LD reasons we send.
constexpr uint8_t kReasonProtocol = 0;      // a frame that breaks the link's rules
constexpr uint8_t kReasonBadLr = 3;         // an LR whose parameters we cannot use
constexpr uint8_t kReasonUser = 255;        // the desktop ends the link

// CRC-16/ARC (reflected 0x8005, initial 0, no final XOR), continued from crc.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// Appends the whole wire form of body to out.
void EncodeFrame(const uint8_t* body, size_t size, std::vector<uint8_t>* out);

// Finds frames in a byte stream: skips noise and SYNs up to SYN DLE STX, unstuffs, ends a frame
// at DLE ETX and checks its FCS. A body that grows past kMaxBody is dropped as it grows.
class FrameReader {
 public:
  enum class Event {
    kNone,      // all bytes taken, no frame ended
    kFrame,     // body() holds a frame with a good FCS
    kBadFrame,  // a frame ended with a bad FCS, a bad DLE pair or too many bytes
  };

  FrameReader();
  // Takes bytes up to and including the end of the next frame; *used says how many.
  Event Feed(const uint8_t* data, size_t size, size_t* used);
  const std::vector<uint8_t>& body() const { return body_; }
  // Forgets a frame begun.
  void Reset();

 private:
  enum class State { kHunt, kGotSyn, kGotSynDle, kBody, kBodyDle, kFcsLow, kFcsHigh };
  State state_ = State::kHunt;
  std::vector<uint8_t> body_;
  uint16_t fcs_ = 0;
  bool too_long_ = false;
};

// What an LR offers, or what a link has agreed.
struct LinkParams {
  uint8_t window = 1;          // k: LTs sent before an LA is needed
  uint16_t max_info = 64;      // N401, the info field of an LT without the 256-byte option
  uint8_t optimisation = 0;    // bit 0: 256-byte info fields, bit 1: fixed-field LT and LA headers
  // The info size of LTs on the link.
  size_t InfoSize() const { return (optimisation & 1) != 0 ? kMaxInfo : max_info; }
};

// Reads an LR body (the header-length byte is not trusted: parameters run to the body's end).
// False when it is not an LR whose constant parameter 1 is 2.
bool ParseLinkRequest(const std::vector<uint8_t>& body, LinkParams* offered);
// The parameters a desktop answers an offer with: k = min(offer, window), info and optimisation
// bits no larger than offered.
LinkParams AnswerParams(const LinkParams& offered, uint8_t window);
std::vector<uint8_t> LinkRequestBody(const LinkParams& params);

// LT: fixed-field header `02 04 seq` or the typed form `04 04 01 01 seq`.
bool ParseTransfer(const std::vector<uint8_t>& body, uint8_t* seq, size_t* info_offset);
void TransferBody(uint8_t seq, const uint8_t* info, size_t size, std::vector<uint8_t>* out);
// LA: fixed-field `03 05 N(R) N(k)` or the typed form `07 05 01 01 N(R) 02 01 N(k)`.
bool ParseAck(const std::vector<uint8_t>& body, uint8_t* received, uint8_t* credit);
std::vector<uint8_t> AckBody(uint8_t received, uint8_t credit);
// LD: `04 02 01 01 reason` (a user-reason parameter may follow).
bool ParseDisconnect(const std::vector<uint8_t>& body, uint8_t* reason);
std::vector<uint8_t> DisconnectBody(uint8_t reason);

inline uint8_t TypeOf(const std::vector<uint8_t>& body) { return body.size() >= 2 ? body[1] : 0; }

}  // namespace dilcomm::mnp
