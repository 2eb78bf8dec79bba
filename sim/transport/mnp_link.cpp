// The device's MNP link: opening it, acknowledging and retransmitting LTs, and the frame faults.
#include "transport/mnp_link.h"

#include <algorithm>

namespace sim {

using Clock = std::chrono::steady_clock;
using FrameFault = FaultPlan::FrameFault;

// Carries a byte stream over a line as numbered, acknowledged frames. Open starts a receiver
// thread that feeds the line's bytes to reader_, updates the shared state and notifies changed_;
// Open, Read and Write sleep on changed_ and then look at that state again. Write keeps its LTs in
// outstanding_, and the receiver strikes them off as LAs come in. mutex_ guards this state, and
// log_ is called with it held, so a log function must not call back into the link. state_ moves
// forward from kIdle and does not return.
MnpLink::MnpLink(Transport& line, MnpOptions options, const FaultPlan& faults, Log log)
    : line_(line), options_(options), faults_(faults), log_(std::move(log)), random_(faults.frame_loss_seed) {}

MnpLink::~MnpLink() { Stop(); }

// Ends the receiver thread and waits for it. mutex_ is released before the join because Receive
// needs it to see stop_ and leave; holding it here would hang both threads.
void MnpLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // A thread cannot join itself, so a call from the receiver leaves the join to a later one.
  // joinable lets a Stop without Open, or a second Stop, pass straight through.
  if (receiver_.joinable() && receiver_.get_id() != std::this_thread::get_id()) receiver_.join();
}

MnpLink::Opened MnpLink::Open() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ != State::kIdle) return Opened::kCancelled;
  state_ = State::kOpening;
  // mutex_ is still held, so the new thread blocks at its first lock until the wait below releases
  // it. The first LR is thus sent before a frame is handled.
  receiver_ = std::thread([this] { Receive(); });
  auto give_up = Clock::now() + options_.open_limit;
  for (;;) {
    if (cancelled_) return Opened::kCancelled;
    SendFrame(FrameKind::kLinkRequest, mnp::DeviceLinkRequest());
    // With retransmit_after 2 s and open_limit 5 s, LRs go out at 0, 2 and 4 s, and the last wait
    // is cut to end at 5 s.
    auto next = std::min(give_up, Clock::now() + options_.retransmit_after);
    // Receive notifies after idle passes too; without the condition each of those would send
    // another LR.
    changed_.wait_until(lock, next, [&] { return state_ != State::kOpening || line_gone_ || cancelled_; });
    if (cancelled_) return Opened::kCancelled;
    if (state_ == State::kOpen) return Opened::kOpen;
    if (refused_) return Opened::kRefused;
    if (line_gone_) return Opened::kLineClosed;
    if (Clock::now() >= give_up) {
      // kEnded makes Receive leave its loop, and a desktop LR that comes later no longer opens the
      // link.
      state_ = State::kEnded;
      return Opened::kNoAnswer;
    }
  }
}

void MnpLink::Receive() {
  uint8_t buffer[1024];
  for (;;) {
    // The read waits 20 ms at most, less if a held LA falls due sooner: due in 7 ms gives 7,
    // overdue gives 0. This also bounds how long stop_ goes unnoticed.
    std::chrono::milliseconds wait{20};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || state_ == State::kEnded) return;
      for (const DelayedAck& d : delayed_acks_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - Clock::now());
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
      }
    }
    // Read without mutex_, so that Read and Write can run meanwhile; stop_ is therefore checked
    // again after it.
    IoResult r = line_.Read(buffer, sizeof buffer, wait);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    if (r.status == IoStatus::kOk) {
      // One read may hold several frames. Once a frame ends the link, the rest of the buffer is
      // dropped.
      for (size_t i = 0; i < r.count && state_ != State::kEnded; ++i) {
        mnp::FrameReader::Event e = reader_.Push(buffer[i]);
        if (e == mnp::FrameReader::Event::kFrame) HandleBody(reader_.body());
        if (e == mnp::FrameReader::Event::kBadFrame) HandleBad();
      }
    } else if (r.status != IoStatus::kTimeout) {
      line_gone_ = true;
      Note(std::string("line ended: ") + IoStatusName(r.status));
      changed_.notify_all();
      return;
    }
    auto now = Clock::now();
    for (auto it = delayed_acks_.begin(); it != delayed_acks_.end();) {
      if (it->due > now || state_ != State::kOpen) {
        ++it;
        continue;
      }
      // Sends the number stored when the LA was held, which may be older than last_received_ by
      // now.
      SendFrame(FrameKind::kLinkAck, mnp::LinkAck(it->received, params_.window));
      it = delayed_acks_.erase(it);
    }
    changed_.notify_all();
  }
}

void MnpLink::HandleBody(const std::vector<uint8_t>& body) {
  if (silent_) return;
  ++stats_.frames_received;
  double in_loss = faults_.in_drop_percent + faults_.in_corrupt_percent;
  // One roll decides both faults. With 10 % drop and 5 % corrupt, 3 is dropped without an answer,
  // 12 counts as a bad frame and 40 goes on to the parser.
  if (in_loss > 0) {
    double roll = std::uniform_real_distribution<double>(0, 100)(random_);
    if (roll < faults_.in_drop_percent) return;
    if (roll < in_loss) return HandleBad();
  }
  std::optional<mnp::Frame> f = mnp::Parse(body);
  if (!f) return HandleBad();
  switch (f->type) {
    case mnp::FrameType::kLinkRequest:
      if (state_ == State::kOpening) {
        std::optional<mnp::LinkParameters> lp = mnp::ReadLinkRequest(body, &refusal_);
        if (!lp) {
          Note("desktop's LR refused, reason " + std::to_string(refusal_));
          refused_ = true;
          SendDisconnect(refusal_);
          state_ = State::kEnded;
          return;
        }
        params_ = *lp;
        // Until the first LA brings the desktop's own credit, a full window may be sent.
        credit_ = params_.window;
        state_ = State::kOpen;
        Note("link open: window " + std::to_string(params_.window) + ", info " + std::to_string(params_.info_size));
        SendAck();
      } else if (state_ == State::kOpen && transfers_in_ == 0) {
        SendAck();  // the desktop did not see LA 0
      }
      return;
    case mnp::FrameType::kLinkDisconnect:
      // While the link opens, an LD is left over from an earlier link.
      if (state_ != State::kOpen) return;
      Note("desktop sent LD, reason " + std::to_string(f->reason));
      peer_disconnected_ = true;
      state_ = State::kEnded;
      return;
    case mnp::FrameType::kLinkTransfer:
      if (state_ == State::kOpen) HandleTransfer(*f, body);
      return;
    case mnp::FrameType::kLinkAck:
      if (state_ == State::kOpen) HandleAck(*f);
      return;
  }
}

void MnpLink::HandleBad() {
  if (silent_) return;
  ++stats_.bad_frames;
  if (state_ == State::kOpen) AckReceived(false);  // says again what arrived, as a negative LA
}

void MnpLink::HandleTransfer(const mnp::Frame& f, const std::vector<uint8_t>& body) {
  size_t n = body.size() - f.info_at;
  // The cast makes the number wrap: after 255 the sum is 256 as an int and must compare as 0.
  if (n > params_.info_size || f.seq != static_cast<uint8_t>(last_received_ + 1)) {
    // Too long, a repeat or out of order: the data is dropped and the desktop told what came.
    AckReceived(false);
    return;
  }
  // last_received_ stays as it was and no LA goes out, so the same LT still has the expected
  // number when it is repeated.
  if (received_.size() + n > options_.receive_limit) return;  // the desktop sends it again later
  received_.insert(received_.end(), body.begin() + static_cast<std::ptrdiff_t>(f.info_at), body.end());
  last_received_ = f.seq;
  ++transfers_in_;
  // These faults strike after the data is stored: Read still delivers this LT's bytes, though no
  // LA goes out for it. transfers_in_ does not wrap at 255, so a fault can name the 300th LT.
  for (const FrameFault& fault : faults_.frame_faults) {
    if (fault.kind == FrameFault::Kind::kDisconnect && fault.nth == transfers_in_) {
      Note("fault: LD " + std::to_string(fault.reason) + " after LT " + std::to_string(transfers_in_));
      SendDisconnect(fault.reason);
      state_ = State::kEnded;
      return;
    }
    if (fault.kind == FrameFault::Kind::kSilence && fault.nth == transfers_in_) {
      Note("fault: the line goes silent after LT " + std::to_string(transfers_in_));
      silent_ = true;
      return;
    }
  }
  AckReceived(true);
}

// counted is true just for an LT newly taken. Repeats and bad frames pass false and so skip the
// delay fault, getting their LA at once even while another is held.
void MnpLink::AckReceived(bool counted) {
  for (const FrameFault& fault : faults_.frame_faults) {
    // With nth 3, LTs 1 to 3 are acknowledged; from the fourth on no LA goes out, negative ones
    // included.
    if (fault.kind == FrameFault::Kind::kStopAcking && transfers_in_ > fault.nth) return;
  }
  if (counted) {
    for (const FrameFault& fault : faults_.frame_faults) {
      if (fault.kind == FrameFault::Kind::kDelayAck && fault.nth == transfers_in_) {
        Note("fault: LA " + std::to_string(last_received_) + " held " + std::to_string(fault.delay.count()) + " ms");
        delayed_acks_.push_back({Clock::now() + fault.delay, last_received_});
        return;
      }
    }
  }
  SendAck();
}

// Grants the whole window whatever received_ holds; receive_limit is enforced in HandleTransfer by
// leaving LTs untaken.
void MnpLink::SendAck() { SendFrame(FrameKind::kLinkAck, mnp::LinkAck(last_received_, params_.window)); }

void MnpLink::HandleAck(const mnp::Frame& f) {
  credit_ = f.credit;
  if (outstanding_.empty()) {
    if (credit_ > 0) tries_ = 0;
    return;
  }
  uint8_t base = outstanding_.front().seq;
  // An LA covers every LT up to its number, counted modulo 256. With base 254, LA 1 gives 4: LTs
  // 254, 255, 0 and 1. LA 253 gives 0, so nothing new.
  size_t acked = static_cast<uint8_t>(f.seq - base + 1);
  if (acked >= 1 && acked <= outstanding_.size()) {
    outstanding_.erase(outstanding_.begin(), outstanding_.begin() + static_cast<std::ptrdiff_t>(acked));
    tries_ = 0;
    last_nak_ = -1;
    sent_at_ = Clock::now();
  } else if (f.seq == static_cast<uint8_t>(base - 1) && last_nak_ != f.seq) {
    last_nak_ = f.seq;
    Retransmit("negative LA");
  }
}

// Resends the whole queue in order, not just the oldest, because a receiver that takes LTs in
// sequence has dropped those after the gap. The stored bodies keep their numbers.
void MnpLink::Retransmit(const char* why) {
  if (outstanding_.empty()) return;
  Note(std::string("resending ") + std::to_string(outstanding_.size()) + " LT from " +
       std::to_string(outstanding_.front().seq) + " (" + why + ")");
  for (const Outstanding& o : outstanding_) {
    SendFrame(FrameKind::kLinkTransfer, o.body);
    ++stats_.retransmissions;
  }
  sent_at_ = Clock::now();
}

void MnpLink::SendFrame(FrameKind kind, const std::vector<uint8_t>& body) {
  // Counts from 1 per kind, with resends and dropped frames included, so a fault with nth 2 can
  // hit the resend of the first LT.
  uint32_t nth = ++sent_of_kind_[static_cast<int>(kind)];
  std::vector<uint8_t> frame = mnp::Encode(body);
  bool drop = false, twice = false;
  for (const FrameFault& fault : faults_.frame_faults) {
    if (fault.frame != kind || fault.nth != nth) continue;
    if (fault.kind == FrameFault::Kind::kDrop) drop = true;
    if (fault.kind == FrameFault::Kind::kDuplicate) twice = true;
    // Flips bits in the middle of the part between the first 3 and last 4 bytes: index 13 in a
    // 27-byte frame.
    if (fault.kind == FrameFault::Kind::kCorrupt) frame[3 + (frame.size() - 7) / 2] ^= fault.mask;
    if (fault.kind <= FrameFault::Kind::kCorrupt)
      Note("fault on frame " + std::to_string(nth) + " of its kind");
  }
  double out_loss = faults_.out_drop_percent + faults_.out_corrupt_percent;
  if (out_loss > 0) {
    double roll = std::uniform_real_distribution<double>(0, 100)(random_);
    if (roll < faults_.out_drop_percent) {
      drop = true;
    } else if (roll < out_loss) {
      size_t at = std::uniform_int_distribution<size_t>(3, frame.size() - 5)(random_);
      // The mask starts at 1 because XOR with 0 would leave the byte intact.
      frame[at] ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(random_));
    }
  }
  ++stats_.frames_sent;
  if (!drop) Put(frame);
  if (twice) Put(frame);
}

// Goes straight to Put, so frame faults and random loss do not touch an LD; silent_ still holds it
// back.
void MnpLink::SendDisconnect(uint8_t reason) {
  ++stats_.frames_sent;
  Put(mnp::Encode(mnp::LinkDisconnect(reason)));
}

void MnpLink::Put(const std::vector<uint8_t>& frame) {
  if (silent_) return;
  stats_.line_bytes_sent += frame.size();
  // Nothing is notified here; waiting calls see line_gone_ when they next wake.
  if (line_.Write(frame.data(), frame.size()) != IoStatus::kOk) line_gone_ = true;
}

IoResult MnpLink::Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (size == 0) return {IoStatus::kOk, 0};
  changed_.wait_for(lock, timeout, [&] { return !received_.empty() || Ended() || line_gone_; });
  // Bytes that arrived before the link ended are still handed out; after Cancel they are not.
  if (!received_.empty() && !cancelled_) {
    size_t n = std::min(size, received_.size());
    std::copy_n(received_.begin(), n, data);
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return {IoStatus::kOk, n};
  }
  if (gave_up_) return {IoStatus::kReset, 0};
  if (Ended() || line_gone_ || state_ != State::kOpen) return {IoStatus::kClosed, 0};
  return {IoStatus::kTimeout, 0};
}

// Sends data in pieces of at most info_size. On failure the caller is not told how much the
// desktop had already taken.
IoStatus MnpLink::Write(const uint8_t* data, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto failed = [&] { return gave_up_ ? IoStatus::kReset : IoStatus::kClosed; };
  // Waits for a change or the retransmission time; false once the link is over.
  auto wait = [&] {
    // Has no condition, so any notification ends it; the loops that call this lambda test theirs
    // again.
    changed_.wait_until(lock, (outstanding_.empty() ? Clock::now() : sent_at_) + options_.retransmit_after);
    if (Ended() || line_gone_) return false;
    bool waiting_for_ack = !outstanding_.empty();
    if (Clock::now() < sent_at_ + options_.retransmit_after && waiting_for_ack) return true;
    if (!waiting_for_ack && credit_ > 0) return true;
    // With retries 3, two time-outs in a row resend and the third gives up. HandleAck sets tries_
    // back to 0 on progress.
    if (++tries_ >= options_.retries) {
      Note(waiting_for_ack ? "no LA came; the link is given up" : "no credit came; the link is given up");
      gave_up_ = true;
      SendDisconnect(0);
      state_ = State::kEnded;
      return false;
    }
    if (waiting_for_ack) Retransmit("time-out");
    else sent_at_ = Clock::now();
    return true;
  };
  if (state_ != State::kOpen || Ended() || line_gone_) return failed();
  size_t done = 0;
  while (done < size) {
    // With window 8 and credit 2, the third LT waits for an LA. Credit 0 blocks even the first.
    while (outstanding_.size() >= std::min(params_.window, credit_)) {
      if (!wait()) return failed();
    }
    size_t n = std::min(params_.info_size, size - done);
    // With LTs already outstanding the clock is left alone, since it times the oldest of them.
    if (outstanding_.empty()) sent_at_ = Clock::now();
    // Queued before sending so that Retransmit has the body; next_seq_ wraps from 255 to 0.
    outstanding_.push_back({next_seq_, mnp::LinkTransfer(next_seq_, data + done, n)});
    ++next_seq_;
    SendFrame(FrameKind::kLinkTransfer, outstanding_.back().body);
    done += n;
  }
  while (!outstanding_.empty()) {
    if (!wait()) return failed();
  }
  return IoStatus::kOk;
}

void MnpLink::Close(CloseMode mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Close finds kEnded and sends no further LD.
    if (state_ == State::kOpen && !cancelled_ && !line_gone_ && mode == CloseMode::kEnd) SendDisconnect(255);
    if (state_ != State::kIdle) state_ = State::kEnded;
  }
  Stop();
}

// Also true after this side's own Close, and while received_ may still hold unread bytes.
bool MnpLink::PeerGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_disconnected_ || line_gone_ || gave_up_ || state_ == State::kEnded;
}

// Does not join, so the caller is not held up; Close or the destructor does that later. state_ is
// left alone because Ended also looks at cancelled_.
void MnpLink::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    stop_ = true;
  }
  changed_.notify_all();
}

MnpLink::Stats MnpLink::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

mnp::LinkParameters MnpLink::parameters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_;
}

}  // namespace sim
