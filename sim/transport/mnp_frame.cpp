// The device's MNP frames: CRC-16/ARC, DLE stuffing, the frame reader and the few headers it uses.
#include "transport/mnp_frame.h"

#include <algorithm>

namespace sim::mnp {

// Turns message bodies into framed bytes and framed bytes back into bodies. Going out, a builder
// makes the body and Encode adds the start, the doubled DLEs, the end and the CRC. Coming in,
// FrameReader undoes this byte by byte, and a finished body can then be read by Parse or, for a
// link request, ReadLinkRequest. Crc16 has no closing step, so a result passed back in as crc
// carries on over more bytes; both directions use this to add the ETX.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {kSyn, kDle, kStx};
  // Room for the worst case, a body of nothing but DLEs: every byte doubled, plus 3 start, 2 end
  // and 2 CRC bytes.
  out.reserve(body.size() * 2 + 7);
  for (uint8_t b : body) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  const uint8_t etx = kEtx;
  // Summed before stuffing, and without the DLE that precedes ETX. The two CRC bytes are not
  // stuffed even if one equals kDle, since the reader takes them as they come.
  uint16_t crc = Crc16(&etx, 1, Crc16(body.data(), body.size()));
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

std::vector<uint8_t> DeviceLinkRequest() {
  // As a Newton sends it: the header-length byte says 38 where 40 header bytes follow.
  return {0x26, 0x01, 0x02, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x01, 0x02,
          0x03, 0x01, 0x08, 0x04, 0x02, 0x40, 0x00, 0x08, 0x01, 0x03, 0x09, 0x01, 0x01, 0x0E,
          0x04, 0x03, 0x04, 0x00, 0xFA, 0xC5, 0x06, 0x01, 0x04, 0x00, 0x00, 0xE1, 0x00};
}

// The length byte 2 counts type and seq but not itself, which puts the info at index 3, where
// Parse finds it.
std::vector<uint8_t> LinkTransfer(uint8_t seq, const uint8_t* info, size_t size) {
  std::vector<uint8_t> body(3 + size);
  body[0] = 0x02;
  body[1] = static_cast<uint8_t>(FrameType::kLinkTransfer);
  body[2] = seq;
  std::copy_n(info, size, body.begin() + 3);
  return body;
}

std::vector<uint8_t> LinkAck(uint8_t received, uint8_t credit) {
  return {0x03, static_cast<uint8_t>(FrameType::kLinkAck), received, credit};
}

std::vector<uint8_t> LinkDisconnect(uint8_t reason) {
  return {0x04, static_cast<uint8_t>(FrameType::kLinkDisconnect), 0x01, 0x01, reason};
}

// After kFrame the body stays until the next DLE STX clears it, so the caller must use or copy it
// before then.
FrameReader::Event FrameReader::Push(uint8_t byte) {
  switch (state_) {
    case State::kHunt:
      if (byte == kDle) state_ = State::kHuntDle;
      return Event::kNone;
    case State::kHuntDle:
      // Another DLE keeps this state, so DLE DLE STX still opens a frame; any other byte sends the
      // reader back to hunting.
      if (byte == kStx) {
        body_.clear();
        crc_ = 0;
        state_ = State::kBody;
      } else if (byte != kDle) {
        state_ = State::kHunt;
      }
      return Event::kNone;
    case State::kBody:
      if (byte == kDle) {
        state_ = State::kBodyDle;
        return Event::kNone;
      }
      break;
    case State::kBodyDle:
      if (byte == kEtx) {
        crc_ = Crc16(&byte, 1, crc_);
        state_ = State::kCrcLow;
        return Event::kNone;
      }
      if (byte == kStx) {
        // A new start inside a frame: the old one broke off.
        body_.clear();
        crc_ = 0;
        state_ = State::kBody;
        return Event::kBadFrame;
      }
      if (byte != kDle) {
        state_ = State::kHunt;
        return Event::kBadFrame;
      }
      // A doubled DLE stands for one: the first only changed the state, and this one leaves the
      // switch to be stored and summed.
      state_ = State::kBody;
      break;
    case State::kCrcLow:
      crc_low_ = byte;
      state_ = State::kCrcHigh;
      return Event::kNone;
    case State::kCrcHigh: {
      // Hunting is the default from here, and the recovery below may change it. An empty body
      // counts as bad even if its CRC matches.
      state_ = State::kHunt;
      uint16_t sent = static_cast<uint16_t>(crc_low_ | (byte << 8));
      if (sent == crc_ && !body_.empty()) return Event::kFrame;
      // A frame cut short before its CRC: the two bytes taken for it may begin the next frame.
      if (crc_low_ == kDle && byte == kStx) {
        body_.clear();
        crc_ = 0;
        state_ = State::kBody;
      } else if (byte == kDle) {
        // Say a frame stops after ETX and SYN DLE STX follows. SYN is taken for the low byte and
        // DLE for the high one, so the coming STX must find this state or the new frame is missed.
        state_ = State::kHuntDle;
      }
      return Event::kBadFrame;
    }
  }
  // A body byte.
  if (body_.size() >= kMaxBody) {
    // With 512 bytes held, the next one ends the attempt, and what follows is skipped until a new
    // start.
    state_ = State::kHunt;
    return Event::kBadFrame;
  }
  body_.push_back(byte);
  crc_ = Crc16(&byte, 1, crc_);
  return Event::kNone;
}

std::optional<Frame> Parse(const std::vector<uint8_t>& body) {
  if (body.size() < 2) return std::nullopt;
  Frame f;
  uint8_t type = body[1];
  size_t header_end = size_t{1} + body[0];
  // Typed parameters of a non-optimised LT or LA header: 1 = N(S) or N(R), 2 = N(k).
  auto typed = [&](bool need_credit) {
    bool have_seq = false, have_credit = false;
    // For 04 04 01 01 0A, header_end is 5; the parameter at 2 has type 1 and length 1, so seq
    // becomes 10 and p moves to 5. Unknown types are stepped over by their length, and a value
    // reaching past the header fails the parse.
    for (size_t p = 2; p + 2 <= header_end;) {
      uint8_t t = body[p], len = body[p + 1];
      if (p + 2 + len > header_end) return false;
      if (len == 1 && t == 1) f.seq = body[p + 2], have_seq = true;
      if (len == 1 && t == 2) f.credit = body[p + 2], have_credit = true;
      p += size_t{2} + len;
    }
    return have_seq && (have_credit || !need_credit);
  };
  switch (type) {
    case static_cast<uint8_t>(FrameType::kLinkRequest):
      f.type = FrameType::kLinkRequest;
      return f;
    case static_cast<uint8_t>(FrameType::kLinkDisconnect):
      f.type = FrameType::kLinkDisconnect;
      // 04 02 01 01 reason, possibly with more parameters after it.
      if (body.size() >= 5 && body[2] == 1 && body[3] == 1) f.reason = body[4];
      return f;
    case static_cast<uint8_t>(FrameType::kLinkTransfer):
      f.type = FrameType::kLinkTransfer;
      // Must come before the fields are read, because typed checks its positions against
      // header_end and not against the body's size.
      if (header_end > body.size()) return std::nullopt;
      if (body[0] == 2) {
        f.seq = body[2];
      } else if (!typed(false)) {
        return std::nullopt;
      }
      f.info_at = header_end;
      return f;
    case static_cast<uint8_t>(FrameType::kLinkAck):
      f.type = FrameType::kLinkAck;
      if (header_end > body.size()) return std::nullopt;
      if (body[0] == 3) {
        f.seq = body[2];
        f.credit = body[3];
      } else if (!typed(true)) {
        return std::nullopt;
      }
      return f;
    default:
      return std::nullopt;
  }
}

// The reason is preset to 3 and stays so on success, so it means something only when nothing is
// returned.
std::optional<LinkParameters> ReadLinkRequest(const std::vector<uint8_t>& body, uint8_t* refusal) {
  *refusal = 3;
  if (body.size() < 3 || body[1] != static_cast<uint8_t>(FrameType::kLinkRequest)) return std::nullopt;
  if (body[2] != 0x02) {
    *refusal = 2;
    return std::nullopt;
  }
  LinkParameters lp;
  size_t n401 = kShortInfo;
  uint8_t optimisation = 0;
  bool window_given = false;
  // The parameters run to the end of the body (the header-length byte is not to be trusted).
  for (size_t p = 3; p < body.size();) {
    // The first test protects the read of the length byte in the second. A value that would pass
    // the end refuses the whole request.
    if (p + 2 > body.size() || p + 2 + body[p + 1] > body.size()) return std::nullopt;
    uint8_t t = body[p], len = body[p + 1];
    const uint8_t* v = &body[p + 2];
    switch (t) {
      case 2:  // framing mode: only octet-oriented start-stop
        if (len != 1 || v[0] != 2) return std::nullopt;
        break;
      case 3:  // k
        if (len != 1 || v[0] == 0) return std::nullopt;
        // A larger wish is cut down and not refused: 15 gives 8.
        lp.window = std::min<uint8_t>(v[0], 8);
        window_given = true;
        break;
      case 4:  // N401
        if (len != 2) return std::nullopt;
        n401 = static_cast<size_t>(v[0] << 8 | v[1]);
        if (n401 == 0) return std::nullopt;
        break;
      case 8:
        if (len != 1) return std::nullopt;
        optimisation = v[0];
        break;
      default:
        break;  // parameters the device does not use
    }
    p += size_t{2} + len;
  }
  if (!window_given) lp.window = 1;
  lp.fixed_headers = (optimisation & 2) != 0;
  // Bit 0 selects 256 bytes whatever N401 said; without it N401 counts, but never above 64.
  lp.info_size = (optimisation & 1) ? kLongInfo : std::min(n401, kShortInfo);
  // The device speaks only the fixed-field data phase.
  if (!lp.fixed_headers) return std::nullopt;
  return lp;
}

}  // namespace sim::mnp
