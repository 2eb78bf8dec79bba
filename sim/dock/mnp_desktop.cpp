// The tests' MNP desktop: its own CRC, stuffing and frame reader, apart from the device's.
#include "dock/mnp_desktop.h"

#include <algorithm>
#include <thread>

namespace sim::testing {

namespace {

// Plays the desktop's side of an MNP link on top of another transport. Outgoing data is cut into
// numbered LTs, wrapped with stuffing and a CRC, and kept in outstanding_ until an LA covers it.
// Incoming bytes pass through the state machine in PumpOnce to OnFrame, which queues LT data in
// in_ for Read and answers with LAs. Nothing runs in the background, so frames are taken in only
// while a caller is inside Open, Read, Write or Pump. Open comes first, since it exchanges the
// link requests.
uint16_t Arc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    // The bit-reversed form of CRC-16, low bit first from a zero start; the ASCII digits 1 to 9
    // give 0xBB3D.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

std::vector<uint8_t> Wrap(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = {0x16, 0x10, 0x02};
  for (uint8_t b : body) {
    f.push_back(b);
    // A 0x10 in the body is doubled so that the reader can't take it for the start of the end
    // mark: 04 10 goes out as 04 10 10.
    if (b == 0x10) f.push_back(0x10);
  }
  // The CRC covers the body before stuffing plus the closing 0x03, but not the 0x10 ahead of it.
  // It goes out low byte first, so 0xBFB9 is sent as B9 BF.
  std::vector<uint8_t> checked = body;
  checked.push_back(0x03);
  uint16_t crc = Arc(checked);
  f.insert(f.end(), {0x10, 0x03, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  return f;
}

}  // namespace

void MnpDesktop::SendBody(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = Wrap(body);
  line_.Write(f.data(), f.size());
}

bool MnpDesktop::Open(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!got_lr_) {
    if (std::chrono::steady_clock::now() > until || !PumpOnce(std::chrono::milliseconds(20))) return false;
  }
  std::vector<uint8_t> lr = o_.link_request;
  if (lr.empty()) lr = {0x17, 0x01, 0x02, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x01,
                        0x02, 0x03, 0x01, o_.window, 0x04, 0x02, 0x40, 0x00, 0x08, 0x01, 0x03};
  SendBody(lr);
  auto sent = std::chrono::steady_clock::now();
  while (!got_la0_) {
    // An LD here means the device refused the link request, so waiting on for LA 0 would be
    // pointless.
    if (device_ld_ || std::chrono::steady_clock::now() > until || !PumpOnce(std::chrono::milliseconds(20)))
      return false;
    if (o_.retransmit && std::chrono::steady_clock::now() - sent > o_.retransmit_after) {
      SendBody(lr);
      sent = std::chrono::steady_clock::now();
    }
  }
  return true;
}

bool MnpDesktop::PumpOnce(std::chrono::milliseconds wait) {
  uint8_t buf[512];
  IoResult r = line_.Read(buf, sizeof buf, wait);
  // A quiet line is still alive, so a time-out returns true; callers keep their own deadlines. The
  // reader's state lives in members, so a frame may be split across several reads.
  if (r.status == IoStatus::kTimeout) return true;
  if (r.status != IoStatus::kOk) return false;
  for (size_t i = 0; i < r.count; ++i) {
    uint8_t b = buf[i];
    switch (state_) {
      case 0: state_ = b == 0x16 ? 1 : 0; break;                       // SYN
      case 1: state_ = b == 0x10 ? 2 : b == 0x16 ? 1 : 0; break;       // DLE
      case 2: state_ = b == 0x02 ? 3 : 0; body_.clear(); break;         // STX
      case 3:
        if (b == 0x10) state_ = 4;
        else body_.push_back(b);
        break;
      case 4:
        if (b == 0x10) body_.push_back(b), state_ = 3;
        else if (b == 0x03) state_ = 5;
        else ++bad_frames, state_ = 0;
        break;
      case 5: crc_low_ = b, state_ = 6; break;
      case 6: {
        state_ = 0;
        std::vector<uint8_t> checked = body_;
        checked.push_back(0x03);
        // OnFrame reads body[1] unchecked, hence the minimum of two bytes even when the CRC
        // matches.
        if (Arc(checked) == static_cast<uint16_t>(crc_low_ | b << 8) && body_.size() >= 2) OnFrame(body_);
        else ++bad_frames;
        break;
      }
    }
  }
  return true;
}

void MnpDesktop::OnFrame(const std::vector<uint8_t>& body) {
  switch (body[1]) {
    case 1:
      // The frame is rebuilt from the unstuffed body, and a repeated LR does not replace the
      // first.
      if (!got_lr_) device_lr = Wrap(body);
      got_lr_ = true;
      break;
    case 2:
      device_ld_ = true;
      ld_reason = body.size() >= 5 ? body[4] : 0;
      break;
    case 4: {
      if (body.size() < 3) return;
      transfer_seqs.push_back(body[2]);
      largest_transfer = std::max(largest_transfer, body.size() - 3);
      // Only the next number in sequence is kept, and the cast lets 0 follow 255. A repeat or a
      // gap is dropped but still answered with the last number accepted: after 5, an LT 7 gets LA
      // 5.
      if (body[2] == static_cast<uint8_t>(last_in_ + 1)) {
        in_.insert(in_.end(), body.begin() + 3, body.end());
        last_in_ = body[2];
      }
      Ack(last_in_);
      break;
    }
    case 5: {
      if (body.size() < 4) return;
      acks.push_back(body[2]);
      ack_credits.push_back(body[3]);
      if (body[2] == 0) got_la0_ = true;
      // An LA covers each LT up to its number, compared modulo 256. LA 1 against a front of 254
      // gives 3 and removes it; LA 2 against a front of 3 gives 255 and leaves it.
      while (!outstanding_.empty() && static_cast<uint8_t>(body[2] - outstanding_.front().seq) < 128)
        outstanding_.pop_front();
      break;
    }
  }
}

void MnpDesktop::Ack(uint8_t seq) {
  auto held = std::find(withhold_acks_for.begin(), withhold_acks_for.end(), seq);
  if (held != withhold_acks_for.end()) {
    // Each entry withholds one LA, so a number listed twice is held back twice.
    withhold_acks_for.erase(held);
    return;
  }
  SendBody({0x03, 0x05, seq, o_.window});
}

void MnpDesktop::Pump(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until && PumpOnce(std::chrono::milliseconds(5))) {
  }
}

IoResult MnpDesktop::Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // Queued bytes are handed out before device_ld_ is looked at, so data that arrived ahead of an
  // LD is not lost.
  while (in_.empty()) {
    if (device_ld_) return {IoStatus::kClosed, 0};
    if (std::chrono::steady_clock::now() > until) return {IoStatus::kTimeout, 0};
    if (!PumpOnce(std::chrono::milliseconds(10))) return {IoStatus::kClosed, 0};
    if (o_.retransmit && !outstanding_.empty() &&
        std::chrono::steady_clock::now() - outstanding_.front().at > o_.retransmit_after) {
      // One overdue LT at the front resends the whole queue in order, since the receiver may have
      // dropped those after a gap.
      for (Sent& s : outstanding_) SendBody(s.body), s.at = std::chrono::steady_clock::now();
    }
  }
  size_t n = std::min(size, in_.size());
  std::copy_n(in_.begin(), n, data);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return {IoStatus::kOk, n};
}

IoStatus MnpDesktop::Write(const uint8_t* data, size_t size) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto settle = [&](size_t most) {
    while (outstanding_.size() > most) {
      if (device_ld_ || std::chrono::steady_clock::now() > until) return false;
      if (!PumpOnce(std::chrono::milliseconds(5))) return false;
      if (o_.retransmit && !outstanding_.empty() &&
          std::chrono::steady_clock::now() - outstanding_.front().at > o_.retransmit_after) {
        for (Sent& s : outstanding_) SendBody(s.body), s.at = std::chrono::steady_clock::now();
      }
    }
    return true;
  };
  for (size_t done = 0; done < size;) {
    // Leaves room for one more LT: a window of 8 waits for at most 7 outstanding, a window of 1
    // for none.
    if (!settle(o_.window - 1u)) return device_ld_ ? IoStatus::kClosed : IoStatus::kTimeout;
    // With info_size 256, 600 bytes go out as 256, 256 and 88.
    size_t n = std::min(o_.info_size, size - done);
    std::vector<uint8_t> body(3 + n);
    body[0] = 0x02, body[1] = 0x04, body[2] = next_out_;
    std::copy_n(data + done, n, body.begin() + 3);
    SendBody(body);
    outstanding_.push_back({next_out_, body, std::chrono::steady_clock::now()});
    ++next_out_;
    done += n;
  }
  if (o_.wait_for_acks && !settle(0)) return device_ld_ ? IoStatus::kClosed : IoStatus::kTimeout;
  return IoStatus::kOk;
}

void MnpDesktop::Close(CloseMode mode) {
  // The line underneath stays open, so another MnpDesktop can use it for the next session.
  if (mode == CloseMode::kEnd && !device_ld_) SendBody({0x04, 0x02, 0x01, 0x01, 0xFF});
}

}  // namespace sim::testing
