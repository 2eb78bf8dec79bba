// MNP frame codec: CRC-16/ARC, stuffing, the frame reader and the LR/LT/LA/LD bodies.
#include "mnp_frame.h"

#include <algorithm>

namespace dilcomm::mnp {
namespace {

// LR parameter types.
constexpr uint8_t kParamWindow = 3;
constexpr uint8_t kParamMaxInfo = 4;
constexpr uint8_t kParamOptimisation = 8;

}  // namespace

// Works from the low bit up. Passing an earlier result as crc continues the sum, so a body and its
// closing ETX can be checked without being copied together.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

void EncodeFrame(const uint8_t* body, size_t size, std::vector<uint8_t>* out) {
  // The 7 covers the fixed bytes: three to open, two to close and two of checksum. size / 16 is an
  // allowance for doubled DLEs; a body with more of them just makes the vector grow.
  out->reserve(out->size() + size + size / 16 + 7);
  out->push_back(kSyn);
  out->push_back(kDle);
  out->push_back(kStx);
  for (size_t i = 0; i < size; ++i) {
    out->push_back(body[i]);
    // A DLE in the data is sent twice, so that the reader does not take it and the byte after it
    // for a frame end.
    if (body[i] == kDle) out->push_back(kDle);
  }
  out->push_back(kDle);
  out->push_back(kEtx);
  // The checksum covers the body before doubling, plus ETX, but neither the opening bytes nor the
  // closing DLE. It goes out low byte first, as Feed expects.
  uint16_t fcs = Crc16(&kEtx, 1, Crc16(body, size));
  out->push_back(static_cast<uint8_t>(fcs & 0xFF));
  out->push_back(static_cast<uint8_t>(fcs >> 8));
}

FrameReader::FrameReader() { body_.reserve(kMaxBody); }

void FrameReader::Reset() {
  state_ = State::kHunt;
  body_.clear();
  too_long_ = false;
}

// The state lives in the object, so a frame may be split across calls at any byte. Feed stops at
// the first finished or broken frame and sets *used to the bytes consumed; the caller feeds the
// rest again. After kFrame the body stays in body_ until the next frame start or Reset.
FrameReader::Event FrameReader::Feed(const uint8_t* data, size_t size, size_t* used) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    switch (state_) {
      case State::kHunt:
        if (b == kSyn) state_ = State::kGotSyn;
        break;
      case State::kGotSyn:
        if (b == kDle) state_ = State::kGotSynDle;
        else if (b != kSyn) state_ = State::kHunt;
        break;
      case State::kGotSynDle:
        if (b == kStx) {
          body_.clear();
          too_long_ = false;
          state_ = State::kBody;
        } else {
          state_ = b == kSyn ? State::kGotSyn : State::kHunt;
        }
        break;
      case State::kBody:
        if (b == kDle) {
          state_ = State::kBodyDle;
        } else if (body_.size() < kMaxBody) {
          body_.push_back(b);
        } else {
          // An overlong body is still followed to its end, with the surplus dropped, so that its
          // tail is not searched for a new start; it then counts as a bad frame.
          too_long_ = true;
        }
        break;
      case State::kBodyDle:
        if (b == kDle) {
          if (body_.size() < kMaxBody) body_.push_back(b); else too_long_ = true;
          state_ = State::kBody;
        } else if (b == kEtx) {
          state_ = State::kFcsLow;
        } else if (b == kStx) {
          // A new start inside a frame: the frame before it was cut off.
          body_.clear();
          too_long_ = false;
          state_ = State::kBody;
        } else {
          Reset();
          *used = i + 1;
          return Event::kBadFrame;
        }
        break;
      case State::kFcsLow:
        fcs_ = b;
        state_ = State::kFcsHigh;
        break;
      case State::kFcsHigh: {
        fcs_ = static_cast<uint16_t>(fcs_ | (b << 8));
        state_ = State::kHunt;
        *used = i + 1;
        // Two bytes are the least a body can have: its length byte and its type, which the parsers
        // read as body[1].
        bool good = !too_long_ && body_.size() >= 2 &&
                    Crc16(&kEtx, 1, Crc16(body_.data(), body_.size())) == fcs_;
        too_long_ = false;
        if (good) return Event::kFrame;
        body_.clear();
        return Event::kBadFrame;
      }
    }
  }
  *used = size;
  return Event::kNone;
}

bool ParseLinkRequest(const std::vector<uint8_t>& body, LinkParams* offered) {
  if (body.size() < 3 || body[1] != kLinkRequest || body[2] != 0x02) return false;
  LinkParams p;
  // These values stand for parameters the request leaves out.
  p.window = 1;
  p.max_info = 64;
  p.optimisation = 0;
  size_t i = 3;
  // Each parameter is a type, a length and that many value bytes. For 04 02 40 00 the largest
  // information size is 0x40 + 0 * 256 = 64, and i moves on by 4. Unknown types are skipped by
  // their length.
  while (i + 2 <= body.size()) {
    uint8_t type = body[i];
    size_t len = body[i + 1];
    if (i + 2 + len > body.size()) break;  // a cut-off parameter ends the list
    const uint8_t* v = &body[i + 2];
    if (type == kParamWindow && len >= 1) {
      p.window = std::max<uint8_t>(v[0], 1);
    } else if (type == kParamMaxInfo && len >= 2) {
      uint16_t n = static_cast<uint16_t>(v[0] | (v[1] << 8));
      p.max_info = static_cast<uint16_t>(std::clamp<uint16_t>(n, 1, kMaxInfo));
    } else if (type == kParamOptimisation && len >= 1) {
      p.optimisation = v[0] & 3;
    }
    i += 2 + len;
  }
  *offered = p;
  return true;
}

// The answer never exceeds the offer, provided the offered window is at least 1, as
// ParseLinkRequest ensures: an offered window of 8 against our 4 gives 4.
LinkParams AnswerParams(const LinkParams& offered, uint8_t window) {
  LinkParams a;
  a.window = std::max<uint8_t>(1, std::min(offered.window, window));
  a.max_info = std::min<uint16_t>(offered.max_info, kMaxInfo);
  a.optimisation = offered.optimisation & 3;
  return a;
}

std::vector<uint8_t> LinkRequestBody(const LinkParams& p) {
  // 23 counts the bytes after itself: 2 + 8 + 3 + 3 + 4 + 3. It must change whenever a parameter
  // is added or resized.
  return {23, kLinkRequest, 0x02,
          0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF,  // constant parameter 2
          0x02, 0x01, 0x02,                                // octet-oriented start-stop framing
          kParamWindow, 0x01, p.window,
          kParamMaxInfo, 0x02, static_cast<uint8_t>(p.max_info & 0xFF), static_cast<uint8_t>(p.max_info >> 8),
          kParamOptimisation, 0x01, p.optimisation};
}

bool ParseTransfer(const std::vector<uint8_t>& body, uint8_t* seq, size_t* info_offset) {
  if (body.size() < 3 || body[1] != kLinkTransfer) return false;
  // The first byte counts the header bytes after itself, so 2 puts the data at offset 3 and 4 puts
  // it at offset 5. Checking that end against the body also covers the reads of body[3] and
  // body[4] below. A transfer without data passes, with the offset equal to the body size.
  size_t header_end = 1 + static_cast<size_t>(body[0]);
  if (header_end > body.size()) return false;
  if (body[0] == 2) {
    *seq = body[2];
  } else if (body[0] == 4 && body[2] == 1 && body[3] == 1) {
    *seq = body[4];
  } else {
    return false;
  }
  *info_offset = header_end;
  return true;
}

void TransferBody(uint8_t seq, const uint8_t* info, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(3 + size);
  out->push_back(2);
  out->push_back(kLinkTransfer);
  out->push_back(seq);
  out->insert(out->end(), info, info + size);
}

bool ParseAck(const std::vector<uint8_t>& body, uint8_t* received, uint8_t* credit) {
  if (body.size() < 3 || body[1] != kLinkAck) return false;
  // Fixed form: after the length and type, 7 and 8 mean received 7 and credit 8.
  if (body[0] == 3 && body.size() >= 4) {
    *received = body[2];
    *credit = body[3];
    return true;
  }
  // Typed parameters: 1 = N(R), 2 = N(k).
  bool have_received = false;
  // The credit stays 1 when the message does not give one.
  uint8_t k = 1;
  // Bounded by both the stated length and the bytes present, so neither can carry the loop past
  // the body.
  size_t end = std::min(body.size(), 1 + static_cast<size_t>(body[0]));
  size_t i = 2;
  while (i + 2 <= end) {
    uint8_t type = body[i];
    size_t len = body[i + 1];
    if (i + 2 + len > end) break;
    if (type == 1 && len >= 1) {
      *received = body[i + 2];
      have_received = true;
    } else if (type == 2 && len >= 1) {
      k = body[i + 2];
    }
    i += 2 + len;
  }
  *credit = k;
  // The received number is required, the credit is not. On false the outputs must not be used,
  // though *credit may have been written.
  return have_received;
}

std::vector<uint8_t> AckBody(uint8_t received, uint8_t credit) {
  return {3, kLinkAck, received, credit};
}

bool ParseDisconnect(const std::vector<uint8_t>& body, uint8_t* reason) {
  // A disconnect without a readable reason still counts as one, with reason 0.
  if (body.size() < 2 || body[1] != kLinkDisconnect) return false;
  *reason = body.size() >= 5 && body[2] == 1 && body[3] >= 1 ? body[4] : 0;
  return true;
}

std::vector<uint8_t> DisconnectBody(uint8_t reason) {
  return {4, kLinkDisconnect, 0x01, 0x01, reason};
}

}  // namespace dilcomm::mnp
