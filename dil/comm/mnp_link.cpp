// The MNP link state machine: negotiation, numbered transfers and their acknowledgements,
// retransmission, and the end of the link.
#include "mnp_link.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dil2.h"
#include "socket.h"

namespace dilcomm {
namespace {

std::atomic<int32_t> g_retransmit_ms{0};
std::atomic<int32_t> g_ack_ms{0};

// A device cannot make us hold more than this of data nobody has read: LTs beyond it are not
// acknowledged, so the device sends them again later.
constexpr size_t kMaxBuffered = 1 << 20;
constexpr size_t kChunk = 4096;

int32_t CodeOf(LineResult r, const ByteLine& line) {
  switch (r) {
    case LineResult::kOk: return kDILErrNone;
    case LineResult::kTimeout: return kDILErrTimeout;
    case LineResult::kClosed: return kDILErrPeerClosed;
    case LineResult::kFailed: break;
  }
  return line.FailureCode();
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 0x7FFFFFFF));
}

}  // namespace

void SetMnpRetransmitMs(int32_t ms) { g_retransmit_ms = std::max(ms, 0); }
void SetMnpAckMs(int32_t ms) { g_ack_ms = std::max(ms, 0); }
int32_t MnpRetransmitMs() {
  int32_t v = g_retransmit_ms;
  return v > 0 ? v : kDefaultRetransmitMs;
}
int32_t MnpAckMs() {
  int32_t v = g_ack_ms;
  return v > 0 ? v : kDefaultAckMs;
}

int32_t MnpWindowSetting(uint8_t* window) {
  const char* set = std::getenv(kMnpWindowVariable);
  if (set == nullptr || *set == '\0') {
    *window = 1;
    return kDILErrNone;
  }
  if (set[0] < '1' || set[0] > '0' + kMaxMnpWindow || set[1] != '\0') return kDILErrMnpWindow;
  *window = static_cast<uint8_t>(set[0] - '0');
  return kDILErrNone;
}

MnpLink::MnpLink(ByteLine& line, uint8_t window)
    : line_(line), our_window_(std::clamp<uint8_t>(window, 1, kMaxMnpWindow)) {}

int32_t MnpLink::WaitMs() const { return Clamp32(deadline_ - line_.ClockMs()); }

int32_t MnpLink::SendWire(const std::vector<uint8_t>& wire) {
  if (failure_ != 0) return failure_;
  // A frame that is begun must be ended, or the other side's reader would join it to the next.
  LineResult r = line_.WriteAll(wire.data(), wire.size(), std::max(WaitMs(), RetransmitMs()));
  if (r != LineResult::kOk) {
    int32_t code = CodeOf(r, line_);
    if (r != LineResult::kTimeout) failure_ = code;
    return code;
  }
  counts_.line_bytes_out += wire.size();
  return kDILErrNone;
}

int32_t MnpLink::SendBody(const std::vector<uint8_t>& body, std::vector<uint8_t>* wire_out) {
  std::vector<uint8_t> wire;
  mnp::EncodeFrame(body.data(), body.size(), &wire);
  int32_t rc = SendWire(wire);
  if (wire_out != nullptr) *wire_out = std::move(wire);
  return rc;
}

void MnpLink::SendAck(bool repeat) {
  SendBody(mnp::AckBody(received_, params_.window));
  ++counts_.la_sent;
  ack_repeat_due_ = !repeat;
}

int32_t MnpLink::Pump(int32_t wait_ms) {
  if (failure_ != 0) return failure_;
  if (pending_head_ >= pending_.size()) {
    pending_.resize(kChunk);
    pending_head_ = 0;
    size_t got = 0;
    LineResult r = line_.ReadSome(pending_.data(), kChunk, std::max(wait_ms, 0), &got);
    pending_.resize(got);
    if (r == LineResult::kTimeout) return kDILErrNone;
    if (r != LineResult::kOk) {
      failure_ = CodeOf(r, line_);
      up_ = false;
      return failure_;
    }
    counts_.line_bytes_in += got;
    last_in_ms_ = line_.ClockMs();
  }
  while (pending_head_ < pending_.size()) {
    // Frames after a device's LR wait until it is answered.
    if (!calling_ && !answered_ && !up_ && request_in_) break;
    size_t used = 0;
    mnp::FrameReader::Event ev =
        reader_.Feed(pending_.data() + pending_head_, pending_.size() - pending_head_, &used);
    pending_head_ += used;
    if (ev == mnp::FrameReader::Event::kFrame) {
      HandleFrame(reader_.body());
    } else if (ev == mnp::FrameReader::Event::kBadFrame) {
      ++counts_.bad_frames;
      if (up_) SendAck(false);  // tells the sender what came last, so it sends the rest again
    }
  }
  return failure_;
}

void MnpLink::HandleFrame(const std::vector<uint8_t>& body) {
  switch (mnp::TypeOf(body)) {
    case mnp::kLinkRequest: {
      mnp::LinkParams p;
      bool good = mnp::ParseLinkRequest(body, &p);
      if (up_) {
        // The caller's LA 0 was lost and the answerer asks again.
        if (calling_) SendAck(true);
        return;
      }
      if (!good) {
        if (!calling_) bad_request_ = true;
        return;
      }
      if (request_in_) repeat_request_ = true;
      offered_ = p;
      request_in_ = true;
      bad_request_ = false;
      return;
    }
    case mnp::kLinkDisconnect:
      if (up_ || answered_ || calling_) {
        up_ = false;
        ended_by_peer_ = true;
      }
      return;
    case mnp::kLinkTransfer:
      if (!up_ && answered_) {
        up_ = true;  // the device's LA 0 was lost; its first LT confirms the link as well
        answered_ = false;
      }
      if (up_) HandleTransfer(body);
      return;
    case mnp::kLinkAck: {
      uint8_t received = 0, credit = 0;
      if (!mnp::ParseAck(body, &received, &credit)) return;
      if (!up_ && answered_ && received == 0) {
        up_ = true;
        answered_ = false;
        credit_ = credit;
        return;
      }
      if (up_) HandleAck(received, credit);
      return;
    }
    default:
      return;  // attention frames and unknown types are not used on these links
  }
}

void MnpLink::HandleTransfer(const std::vector<uint8_t>& body) {
  uint8_t seq = 0;
  size_t offset = 0;
  if (!mnp::ParseTransfer(body, &seq, &offset)) {
    ++counts_.bad_frames;
    return;
  }
  size_t size = body.size() - offset;
  if (seq == static_cast<uint8_t>(received_ + 1)) {
    if (rbuf_.size() - rhead_ + size <= kMaxBuffered) {
      if (rhead_ > 0 && rhead_ == rbuf_.size()) {
        rbuf_.clear();
        rhead_ = 0;
      }
      rbuf_.insert(rbuf_.end(), body.begin() + static_cast<std::ptrdiff_t>(offset), body.end());
      received_ = seq;
      counts_.payload_in += size;
    }
  } else if (static_cast<uint8_t>(received_ - seq) < params_.window) {
    ++counts_.duplicates;  // sent again after a lost LA; the LA below repeats what came
  }
  SendAck(false);
}

void MnpLink::HandleAck(uint8_t received, uint8_t credit) {
  credit_ = credit;
  for (size_t i = 0; i < outstanding_.size(); ++i) {
    if (outstanding_[i].seq != received) continue;
    for (size_t j = 0; j <= i; ++j) counts_.payload_out += outstanding_[j].size;
    outstanding_.erase(outstanding_.begin(), outstanding_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    progress_ = true;
    nak_ = false;  // a negative LA before this one was about an LT now acknowledged
    return;
  }
  if (!outstanding_.empty() && received == static_cast<uint8_t>(outstanding_.front().seq - 1)) {
    nak_ = true;
  }
}

int32_t MnpLink::Resend() {
  for (const Outstanding& o : outstanding_) {
    int32_t rc = SendWire(o.wire);
    if (rc != kDILErrNone) return rc;
    ++counts_.lt_resent;
  }
  return kDILErrNone;
}

int32_t MnpLink::PollRequest(bool* arrived) {
  deadline_ = line_.ClockMs();
  int32_t rc = kDILErrNone;
  // Takes everything the line holds now; a quiet line ends the loop at once.
  for (int i = 0; i < 64 && !request_in_ && !bad_request_; ++i) {
    uint64_t before = counts_.line_bytes_in;
    rc = Pump(0);
    if (rc != kDILErrNone || counts_.line_bytes_in == before) break;
  }
  *arrived = request_in_ || bad_request_;
  return rc;
}

int32_t MnpLink::Answer() {
  params_ = mnp::AnswerParams(offered_, our_window_);
  answered_ = true;
  return SendBody(mnp::LinkRequestBody(params_));
}

int32_t MnpLink::Accept(int64_t deadline) {
  deadline_ = deadline;
  if (up_) return kDILErrNone;
  while (!request_in_ && !bad_request_) {
    if (line_.ClockMs() >= deadline) return kDILErrTimeout;
    int32_t rc = Pump(WaitMs());
    if (rc != kDILErrNone) return rc;
  }
  if (bad_request_) {
    SendBody(mnp::DisconnectBody(mnp::kReasonBadLr));
    return kDILErrMnpNegotiation;
  }
  int32_t rc = answered_ ? kDILErrNone : Answer();
  if (rc != kDILErrNone) return rc;
  int sends = 1;
  int64_t due = line_.ClockMs() + RetransmitMs();
  repeat_request_ = false;
  while (!up_) {
    if (ended_by_peer_) return kDILErrMnpDisconnected;
    int64_t now = line_.ClockMs();
    if (now >= deadline) return kDILErrTimeout;
    if (repeat_request_ || now >= due) {
      if (++sends > kMaxRetransmits) return kDILErrMnpNegotiation;
      repeat_request_ = false;
      rc = SendBody(mnp::LinkRequestBody(params_));
      if (rc != kDILErrNone) return rc;
      due = line_.ClockMs() + RetransmitMs();
      continue;
    }
    rc = Pump(Clamp32(std::min(due, deadline) - now));
    if (rc != kDILErrNone) return rc;
  }
  return kDILErrNone;
}

int32_t MnpLink::Call(const std::vector<uint8_t>& lr_body, int64_t deadline) {
  deadline_ = deadline;
  calling_ = true;
  int32_t rc = SendBody(lr_body);
  if (rc != kDILErrNone) return rc;
  int sends = 1;
  int64_t due = line_.ClockMs() + RetransmitMs();
  while (!request_in_) {
    if (ended_by_peer_) return kDILErrMnpDisconnected;
    int64_t now = line_.ClockMs();
    if (now >= deadline) return kDILErrTimeout;
    if (now >= due) {
      if (++sends > kMaxRetransmits) return kDILErrMnpNegotiation;
      rc = SendBody(lr_body);
      if (rc != kDILErrNone) return rc;
      due = line_.ClockMs() + RetransmitMs();
      continue;
    }
    rc = Pump(Clamp32(std::min(due, deadline) - now));
    if (rc != kDILErrNone) return rc;
  }
  params_ = offered_;
  up_ = true;
  SendAck(true);
  return failure_;
}

int32_t MnpLink::Read(uint8_t* data, size_t size, int64_t deadline) {
  deadline_ = deadline;
  while (rbuf_.size() - rhead_ < size) {
    if (failure_ != 0) return failure_;
    if (!up_) return ended_by_peer_ ? kDILErrMnpDisconnected : kDILErrPipeState;
    int64_t now = line_.ClockMs();
    if (now >= deadline) return kDILErrTimeout;
    int64_t until = deadline;
    int64_t repeat_at = last_in_ms_ + AckMs();
    if (ack_repeat_due_) {
      if (now >= repeat_at) {
        SendAck(true);  // our LA may have been lost, and a device may never send its LT again
        continue;
      }
      until = std::min(until, repeat_at);
    }
    Pump(Clamp32(until - now));
  }
  if (size > 0) std::memcpy(data, rbuf_.data() + rhead_, size);
  rhead_ += size;
  if (rhead_ == rbuf_.size()) {
    rbuf_.clear();
    rhead_ = 0;
  } else if (rhead_ > kMaxBuffered / 2) {
    rbuf_.erase(rbuf_.begin(), rbuf_.begin() + static_cast<std::ptrdiff_t>(rhead_));
    rhead_ = 0;
  }
  return kDILErrNone;
}

int32_t MnpLink::Write(const uint8_t* data, size_t size, int64_t deadline) {
  deadline_ = deadline;
  if (failure_ != 0) return failure_;
  if (!up_) return ended_by_peer_ ? kDILErrMnpDisconnected : kDILErrPipeState;
  const size_t info = params_.InfoSize();
  size_t off = 0;
  int sends = 0;       // of the oldest LT outstanding, or of a probe while the credit is 0
  bool probe = false;  // the credit is 0: one LT may go after the retransmission time
  // The LTs outstanding went again for a negative LA. The receiver answers each LT that follows
  // a lost one with the same negative LA: those are not new losses, and until an LA acknowledges
  // something (or the timer runs out) they send nothing again.
  bool nak_answered = false;
  int64_t due = 0;
  std::vector<uint8_t> body;
  while (off < size || !outstanding_.empty()) {
    size_t window = std::min<size_t>(params_.window, credit_);
    if (probe) window = std::max<size_t>(window, 1);
    while (off < size && outstanding_.size() < window) {
      size_t n = std::min(info, size - off);
      mnp::TransferBody(next_seq_, data + off, n, &body);
      Outstanding o{next_seq_, n, {}};
      int32_t rc = SendBody(body, &o.wire);
      if (rc != kDILErrNone) return rc;
      ++counts_.lt_sent;
      if (outstanding_.empty()) {
        sends = 1;
        due = line_.ClockMs() + RetransmitMs();
      }
      outstanding_.push_back(std::move(o));
      counts_.most_outstanding = std::max<uint64_t>(counts_.most_outstanding, outstanding_.size());
      next_seq_ = static_cast<uint8_t>(next_seq_ + 1);
      off += n;
      probe = false;
    }
    if (off >= size && outstanding_.empty()) break;
    if (outstanding_.empty() && due == 0) due = line_.ClockMs() + RetransmitMs();
    int64_t now = line_.ClockMs();
    if (now >= deadline) return kDILErrTimeout;
    progress_ = false;
    nak_ = false;
    int32_t rc = Pump(Clamp32(std::min(due, deadline) - now));
    if (off >= size && outstanding_.empty()) break;  // all acknowledged, even if an LD came next
    if (rc != kDILErrNone) return rc;
    if (!up_) return kDILErrMnpDisconnected;
    if (progress_) {
      sends = 1;
      due = line_.ClockMs() + RetransmitMs();
      nak_answered = false;
      if (!nak_) continue;
    }
    if (nak_ && nak_answered) nak_ = false;
    if (nak_ || line_.ClockMs() >= due) {
      if (!nak_) ++counts_.timer_expiries;
      nak_answered = nak_;
      if (++sends > kMaxRetransmits) return kDILErrMnpNoAck;
      if (outstanding_.empty()) {
        probe = true;
      } else {
        rc = Resend();
        if (rc != kDILErrNone) return rc;
      }
      due = line_.ClockMs() + RetransmitMs();
    }
  }
  return kDILErrNone;
}

int32_t MnpLink::Available(size_t* count) {
  deadline_ = line_.ClockMs();
  for (int i = 0; i < 64; ++i) {
    uint64_t before = counts_.line_bytes_in;
    if (Pump(0) != kDILErrNone || counts_.line_bytes_in == before) break;
  }
  *count = rbuf_.size() - rhead_;
  if (*count > 0) return kDILErrNone;
  if (failure_ != 0) return failure_;
  if (!up_) return ended_by_peer_ ? kDILErrMnpDisconnected : kDILErrPipeState;
  return kDILErrNone;
}

void MnpLink::Close(uint8_t reason) {
  if (up_ && failure_ == 0) {
    deadline_ = line_.ClockMs() + RetransmitMs();
    SendBody(mnp::DisconnectBody(reason));
  }
  up_ = false;
  answered_ = false;
  outstanding_.clear();
}

}  // namespace dilcomm
