// Fault plans: their text form and the transport that commits the byte-stream faults.
#include "sim/faults.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace sim {

// Counts just the settings that start a fault. Those that merely shape one, such as the drop mode
// or the stall time, are left out, so a plan parsed from "frame-loss:0:0" is still empty. A new
// kind of fault has to be added here too.
bool FaultPlan::Empty() const {
  return !drop_after_written && !drop_after_read && !stall_after_written && trickle_bytes == 0 &&
         !corrupt_at && command_faults.empty() && packet_faults.empty() && frame_faults.empty() && out_drop_percent == 0 &&
         out_corrupt_percent == 0 && in_drop_percent == 0 && in_corrupt_percent == 0;
}

namespace {

// Returns at least one part, even for "", so the parsers may read p[0] unchecked. Empty parts are
// kept: "drop:" gives "drop" and "", and Number then refuses the "". On the last part colon is
// npos, and substr cuts the oversized count at the end of the text.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// Base 0 lets the text be decimal, 0x hex or octal with a leading 0, so "0x10" is 16. *out is
// written only on success.
bool Number(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  // strtoll would turn "" into 0 with *end at the terminator, which looks like a good number.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would fail a
  // good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Packs the characters first byte highest, the same order BigEndian reads from a packet header, so
// the two values compare directly: "cnt " becomes 0x636E7420. Codes shorter than four letters need
// their trailing space in the text.
bool CommandCode(const std::string& text, uint32_t* out) {
  if (text.size() != 4) return false;
  *out = 0;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    *out = (*out << 8) | static_cast<uint8_t>(c);
  }
  return true;
}

// The forms on the device's own packets; false with *matched false when `kind` is none of them.
bool ParsePacketFault(const std::vector<std::string>& p, FaultPlan* plan, bool* matched, std::string* why) {
  using K = FaultPlan::PacketFault::Kind;
  const std::string& kind = p[0];
  FaultPlan::PacketFault f;
  int64_t a = 0, b = 0;
  *matched = true;
  // Leaves *matched true, which tells ParseFault that the kind was known and that *why holds the
  // reason.
  auto bad = [&](const std::string& text) {
    *why = text;
    return false;
  };
  if (kind == "repeat") {
    f.kind = K::kRepeat;
    // The size test comes first, so p[1] and p[2] exist when they are read. An N of 0 is allowed
    // and stands for every packet of that command, as AtBoundary tests it.
    if (p.size() < 3 || p.size() > 4 || !CommandCode(p[1], &f.command) || !Number(p[2], 0, UINT32_MAX, &a))
      return bad("expected repeat:CMD:N[:MS|next|same]");
    // Without a fourth part the defaults of PacketFault stay: a copy sent by time rather than in
    // front of a packet.
    if (p.size() == 4) {
      if (p[3] == "next") {
        f.when = FaultPlan::PacketFault::When::kBeforeNext;
      } else if (p[3] == "same") {
        f.when = FaultPlan::PacketFault::When::kBeforeSame;
      } else if (Number(p[3], 0, 600000, &b)) {
        f.delay = std::chrono::milliseconds(b);
      } else {
        return bad("the delay is milliseconds, next or same");
      }
    }
  } else if (kind == "late") {
    f.kind = K::kLate;
    if (p.size() < 4 || p.size() > 5 || !CommandCode(p[1], &f.command) || !Number(p[2], 0, UINT32_MAX, &a) ||
        !Number(p[3], 0, 3600000, &b))
      return bad("expected late:CMD:N:MS[:HELO]");
    f.delay = std::chrono::milliseconds(b);
    if (p.size() == 5) {
      int64_t h = 0;
      // A given interval must be at least 1, since Hold takes 0 to mean that no hellos are sent.
      if (!Number(p[4], 1, 3600000, &h)) return bad("the 'helo' interval is 1 or more milliseconds");
      f.hello_every = std::chrono::milliseconds(h);
    }
  } else {
    *matched = false;
    return false;
  }
  // Number has already kept the value within 32 bits, so the cast loses nothing. The plan is
  // touched only here, after the whole form has passed, so a refused text leaves it as it was.
  f.nth = static_cast<uint32_t>(a);
  plan->packet_faults.push_back(f);
  return true;
}

// Each byte is widened before the shift; a plain uint8_t would become int, and a high first byte
// shifted by 24 would run into the sign bit.
uint32_t BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Takes fractions, such as 0.5, which Number would refuse.
bool Percent(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The range test is written as a negation so that "nan", which strtod accepts, is refused as
  // well: both comparisons are false for it.
  if (end == nullptr || *end != '\0' || !(v >= 0 && v <= 100)) return false;
  *out = v;
  return true;
}

bool FrameKind(const std::string& text, FaultPlan::FrameFault::Frame* out) {
  using F = FaultPlan::FrameFault::Frame;
  if (text == "lr") *out = F::kLinkRequest;
  else if (text == "lt") *out = F::kLinkTransfer;
  else if (text == "la") *out = F::kLinkAck;
  else return false;
  return true;
}

// The MNP forms; false with *matched false when `kind` is none of them.
bool ParseFrameFault(const std::vector<std::string>& p, FaultPlan* plan, bool* matched, std::string* why) {
  using K = FaultPlan::FrameFault::Kind;
  const std::string& kind = p[0];
  FaultPlan::FrameFault f;
  int64_t a = 0, b = 0;
  *matched = true;
  auto bad = [&](const std::string& text) {
    *why = text;
    return false;
  };
  if (kind == "frame-drop" || kind == "frame-dup" || kind == "frame-corrupt") {
    f.kind = kind == "frame-drop" ? K::kDrop : kind == "frame-dup" ? K::kDuplicate : K::kCorrupt;
    // A corrupting fault may carry a mask as a fourth part. The other two may not, so
    // "frame-dup:lt:1:2" is refused for its length.
    size_t most = f.kind == K::kCorrupt ? 4 : 3;
    // N starts at 1 here, unlike in the repeat and late forms, where 0 is allowed.
    if (p.size() < 3 || p.size() > most || !FrameKind(p[1], &f.frame) || !Number(p[2], 1, UINT32_MAX, &a))
      return bad("expected " + kind + (f.kind == K::kCorrupt ? ":lr|lt|la:N[:MASK]" : ":lr|lt|la:N"));
    f.nth = static_cast<uint32_t>(a);
    if (p.size() == 4) {
      if (!Number(p[3], 1, 255, &b)) return bad("the mask is 1 to 255");
      f.mask = static_cast<uint8_t>(b);
    }
  } else if (kind == "ack-delay") {
    f.kind = K::kDelayAck;
    if (p.size() != 3 || !Number(p[1], 1, UINT32_MAX, &a) || !Number(p[2], 0, 600000, &b))
      return bad("expected ack-delay:N:MS");
    f.nth = static_cast<uint32_t>(a);
    f.delay = std::chrono::milliseconds(b);
  } else if (kind == "ack-stop") {
    f.kind = K::kStopAcking;
    if (p.size() != 2 || !Number(p[1], 0, UINT32_MAX, &a)) return bad("expected ack-stop:N");
    f.nth = static_cast<uint32_t>(a);
  } else if (kind == "silent") {
    f.kind = K::kSilence;
    if (p.size() != 2 || !Number(p[1], 0, UINT32_MAX, &a)) return bad("expected silent:N");
    f.nth = static_cast<uint32_t>(a);
  } else if (kind == "send-ld") {
    f.kind = K::kDisconnect;
    if (p.size() < 2 || p.size() > 3 || !Number(p[1], 0, UINT32_MAX, &a)) return bad("expected send-ld:N[:REASON]");
    f.nth = static_cast<uint32_t>(a);
    if (p.size() == 3) {
      if (!Number(p[2], 0, 255, &b)) return bad("the reason is 0 to 255");
      f.reason = static_cast<uint8_t>(b);
    }
  } else if (kind == "frame-loss") {
    double v[4] = {0, 0, 0, 0};
    // Four parts are refused because the two incoming shares are given together or not at all.
    // With three parts the incoming shares stay 0.
    if (p.size() != 3 && p.size() != 5 && p.size() != 6) return bad("expected frame-loss:DROP:CORRUPT[:IN_DROP:IN_CORRUPT[:SEED]]");
    // Parts 1 to 4 fill v[0] to v[3]. The bound of 5 keeps the seed, part 5, from being read as a
    // share.
    for (size_t i = 1; i < std::min<size_t>(p.size(), 5); ++i)
      if (!Percent(p[i], &v[i - 1])) return bad("the shares are percent, 0 to 100");
    // Drop and corrupt split the same 100 percent of one direction, so 60:50 is refused while
    // 60:40 passes.
    if (v[0] + v[1] > 100 || v[2] + v[3] > 100) return bad("the shares of one direction add up past 100");
    if (p.size() == 6) {
      if (!Number(p[5], 0, UINT32_MAX, &b)) return bad("the seed is 0 to 4294967295");
      plan->frame_loss_seed = static_cast<uint32_t>(b);
    }
    // The shares sit in the plan itself and not in frame_faults, hence the return before the
    // push_back. A later frame-loss replaces all four shares, but keeps the earlier seed if it
    // names none.
    plan->out_drop_percent = v[0];
    plan->out_corrupt_percent = v[1];
    plan->in_drop_percent = v[2];
    plan->in_corrupt_percent = v[3];
    return true;
  } else {
    *matched = false;
    return false;
  }
  plan->frame_faults.push_back(f);
  return true;
}

}  // namespace

// Adds one fault to *plan, so a caller builds a plan by calling it once per text. Command, packet
// and frame faults pile up in their lists, while a second drop, stall, trickle or corrupt replaces
// the first of its kind. `message` may be null and is written only on failure.
bool ParseFault(const std::string& text, FaultPlan* plan, std::string* message) {
  std::vector<std::string> p = Split(text);
  auto bad = [&](const char* why) {
    if (message) *message = "bad fault \"" + text + "\": " + why;
    return false;
  };
  const std::string& kind = p[0];
  int64_t a = 0, b = 0;
  constexpr int64_t kMaxOffset = INT64_MAX / 2;
  if (kind == "drop" || kind == "drop-read") {
    if (p.size() < 2 || p.size() > 3 || !Number(p[1], 0, kMaxOffset, &a)) return bad("expected drop:N[:reset]");
    if (p.size() == 3 && p[2] != "reset" && p[2] != "end") return bad("the mode is reset or end");
    (kind == "drop" ? plan->drop_after_written : plan->drop_after_read) = static_cast<uint64_t>(a);
    // Both drop offsets share this one mode, so the drop parsed last decides it for the two.
    plan->drop_mode = p.size() == 3 && p[2] == "reset" ? CloseMode::kReset : CloseMode::kEnd;
    return true;
  }
  if (kind == "stall") {
    if (p.size() < 2 || p.size() > 3 || !Number(p[1], 0, kMaxOffset, &a)) return bad("expected stall:N[:MS]");
    plan->stall_after_written = static_cast<uint64_t>(a);
    // With no time given, stall_time is left alone. If it is unset, WriteSpan stalls until the
    // peer goes away or the transport is cancelled.
    if (p.size() == 3) {
      if (!Number(p[2], 0, INT32_MAX, &b)) return bad("the stall time is milliseconds");
      plan->stall_time = std::chrono::milliseconds(b);
    }
    return true;
  }
  if (kind == "trickle") {
    // At least one byte per piece, because Pass reads trickle_bytes 0 as no trickle.
    if (p.size() != 3 || !Number(p[1], 1, 1 << 20, &a) || !Number(p[2], 0, 60000, &b))
      return bad("expected trickle:BYTES:MS");
    plan->trickle_bytes = static_cast<uint32_t>(a);
    plan->trickle_delay = std::chrono::milliseconds(b);
    return true;
  }
  if (kind == "corrupt") {
    if (p.size() < 2 || p.size() > 3 || !Number(p[1], 0, kMaxOffset, &a)) return bad("expected corrupt:N[:MASK]");
    plan->corrupt_at = static_cast<uint64_t>(a);
    if (p.size() == 3) {
      // WriteSpan applies the mask by XOR, so a mask of 0 would leave the byte unchanged.
      if (!Number(p[2], 1, 255, &b)) return bad("the mask is 1 to 255");
      plan->corrupt_mask = static_cast<uint8_t>(b);
    }
    return true;
  }
  if (kind == "garbage") {
    FaultPlan::CommandFault f;
    f.kind = FaultPlan::CommandFault::Kind::kGarbage;
    f.garbage_length = 64;
    if (p.size() < 2 || p.size() > 3 || !CommandCode(p[1], &f.command)) return bad("expected garbage:CMD[:LEN]");
    if (p.size() == 3) {
      if (!Number(p[2], 1, 1 << 20, &b)) return bad("the length is 1 to 1048576");
      f.garbage_length = static_cast<uint32_t>(b);
    }
    plan->command_faults.push_back(f);
    return true;
  }
  if (kind == "error" || kind == "oversize") {
    FaultPlan::CommandFault f;
    // Only the part both kinds share is checked here; each branch below checks its own number of
    // parts.
    if (p.size() < 2 || !CommandCode(p[1], &f.command)) return bad("the command is four characters");
    if (kind == "error") {
      if (p.size() < 3 || p.size() > 4 || !Number(p[2], INT32_MIN, INT32_MAX, &a))
        return bad("expected error:CMD:CODE[:NTH]");
      f.error_code = static_cast<int32_t>(a);
      if (p.size() == 4) {
        if (!Number(p[3], 1, UINT32_MAX, &b)) return bad("NTH counts from 1");
        f.nth = static_cast<uint32_t>(b);
      }
    } else {
      f.kind = FaultPlan::CommandFault::Kind::kOversize;
      f.claimed_length = 0x7FFFFFF0u;
      if (p.size() > 3) return bad("expected oversize:CMD[:LEN]");
      if (p.size() == 3) {
        if (!Number(p[2], 0, UINT32_MAX, &b)) return bad("the length is 0 to 4294967295");
        f.claimed_length = static_cast<uint32_t>(b);
      }
    }
    plan->command_faults.push_back(f);
    return true;
  }
  // Each parser sets `matched` for itself. False from one with `matched` true means a known kind
  // with bad arguments, so the search stops there with its reason; otherwise the next parser gets
  // a try.
  bool matched = false;
  std::string why;
  if (ParsePacketFault(p, plan, &matched, &why)) return true;
  if (matched) return bad(why.c_str());
  if (ParseFrameFault(p, plan, &matched, &why)) return true;
  if (matched) return bad(why.c_str());
  return bad("unknown kind");
}

// The plan is the transport's own copy, because WriteSpan clears the stall offset once it is used
// and capturing_ points into its packet faults.
FaultyTransport::FaultyTransport(Transport& inner, FaultPlan plan) : inner_(inner), plan_(std::move(plan)) {}

// The flag goes up before the stream closes, so Read and WriteSpan already answer kClosed by then.
// The lock is released first, so that inner_.Close does not run with the mutex held.
void FaultyTransport::Drop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_ = true;
  }
  inner_.Close(plan_.drop_mode);
}

IoResult FaultyTransport::Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ || cancelled_ || peer_gone_) return {IoStatus::kClosed, 0};
  }
  if (plan_.drop_after_read) {
    // The inner min keeps the subtraction from wrapping below zero if more than the limit has been
    // read.
    uint64_t left = *plan_.drop_after_read - std::min(*plan_.drop_after_read, read_.load());
    if (left == 0) {
      // The drop comes with the read after the last allowed byte. With a limit of 3, a read of 6
      // is cut to 3 and succeeds, and the next read finds nothing left and closes.
      Drop();
      return {IoStatus::kClosed, 0};
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, left));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes that Stall took in arrived before anything still in inner_, so they go first to keep
    // the order. They count in read_ now, when the caller gets them, and not when Stall fetched
    // them.
    if (!held_.empty() && size > 0) {
      size_t n = std::min(size, held_.size());
      std::copy_n(held_.begin(), n, data);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
      read_ += n;
      return {IoStatus::kOk, n};
    }
  }
  if (plan_.packet_faults.empty()) {
    IoResult r = inner_.Read(data, size, timeout);
    if (r.status == IoStatus::kOk) read_ += r.count;
    return r;
  }
  // Copies of repeated packets fall due while the device waits for the desktop.
  const Clock::time_point until = Clock::now() + timeout;
  // Waits in steps, each ending at the caller's deadline or at the next due copy. With a timeout
  // of 300 ms and a copy due in 30, it waits about 30, sends the copy and waits out the rest.
  for (;;) {
    Clock::time_point due = NextDue();
    if (due <= Clock::now()) {
      // Null data means that no packet follows, so this sends the copies that are due and nothing
      // else.
      IoStatus s = AtBoundary(nullptr, 0);
      if (s != IoStatus::kOk) return {s, 0};
      continue;
    }
    Clock::time_point stop = std::min(until, due);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stop - Clock::now());
    if (stop < until) wait += std::chrono::milliseconds(1);  // not to wake a little early, again and again
    IoResult r = inner_.Read(data, size, std::max(wait, std::chrono::milliseconds(0)));
    // This timeout was just the end of a step. The caller sees kTimeout only once its full time
    // has passed.
    if (r.status == IoStatus::kTimeout && Clock::now() < until) continue;
    if (r.status == IoStatus::kOk) read_ += r.count;
    return r;
  }
}

// With packet faults, cuts the data at packet ends, so that AtBoundary runs before the first byte
// of each packet however the caller splits or joins its writes.
IoStatus FaultyTransport::Write(const uint8_t* data, size_t size) {
  if (plan_.packet_faults.empty()) return Pass(data, size);
  while (size > 0) {
    if (packet_left_ == 0 && following_) {
      IoStatus s = AtBoundary(data, size);
      if (s != IoStatus::kOk) return s;
    }
    // AtBoundary has either set packet_left_ to 16 or more or ended the following, so n is above 0
    // here and the loop moves on.
    size_t n = following_ ? static_cast<size_t>(std::min<uint64_t>(size, packet_left_)) : size;
    if (capturing_ != nullptr) capture_.insert(capture_.end(), data, data + n);
    IoStatus s = Pass(data, n);
    if (s != IoStatus::kOk) return s;
    if (following_) packet_left_ -= n;
    if (capturing_ != nullptr && packet_left_ == 0) {
      // The command must be read before capture_ is moved away in the next statement. A capture
      // starts at a boundary and holds a full header, so offset 8 is there. The delay runs from
      // the end of the packet.
      uint32_t command = BigEndian(capture_.data() + 8);
      copies_.push_back(Copy{std::move(capture_), command, Clock::now() + capturing_->delay, capturing_->when});
      capture_.clear();
      capturing_ = nullptr;
    }
    data += n;
    size -= n;
  }
  return IoStatus::kOk;
}

// Gives the far end of time inside a packet, or once packets are no longer followed, since a copy
// sent there could land in the middle of another packet. Copies that wait for a packet have no
// time and are passed over.
FaultyTransport::Clock::time_point FaultyTransport::NextDue() const {
  Clock::time_point due = Clock::time_point::max();
  if (packet_left_ != 0 || !following_) return due;
  for (const Copy& c : copies_)
    if (c.when == FaultPlan::PacketFault::When::kLater) due = std::min(due, c.due);
  return due;
}

// Sends the timed copies that are due and, when next_command is set, those that wait for that
// packet. They go straight to Pass, so they are neither counted nor captured again.
IoStatus FaultyTransport::SendCopies(const uint32_t* next_command) {
  using When = FaultPlan::PacketFault::When;
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < copies_.size();) {
    const Copy& c = copies_[i];
    bool go = c.when == When::kLater ? c.due <= now
                                     : next_command != nullptr &&
                                           (c.when == When::kBeforeNext || c.command == *next_command);
    if (go) {
      // `c` refers into copies_ and is dead after the erase, so the bytes are moved out first. The
      // index stays, as the next copy has slid into this place.
      std::vector<uint8_t> bytes = std::move(copies_[i].bytes);
      copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
      IoStatus s = Pass(bytes.data(), bytes.size());
      if (s != IoStatus::kOk) return s;
    } else {
      ++i;
    }
  }
  return IoStatus::kOk;
}

// Runs between two packets. It first sends the waiting copies, so that they land in front of the
// new packet, then reads the header to learn where the packet ends and which faults hit it.
IoStatus FaultyTransport::AtBoundary(const uint8_t* data, size_t size) {
  static const uint8_t kMagic[8] = {'n', 'e', 'w', 't', 'd', 'o', 'c', 'k'};
  uint32_t length = data != nullptr && size >= 16 ? BigEndian(data + 12) : 0;
  bool packet = data != nullptr && size >= 16 && std::equal(kMagic, kMagic + 8, data) && length != 0xFFFFFFFFu;
  uint32_t command = packet ? BigEndian(data + 8) : 0;
  IoStatus s = SendCopies(packet ? &command : nullptr);
  if (s != IoStatus::kOk || data == nullptr) return s;
  if (!packet) {
    following_ = false;  // no header in one piece, or a packet whose end its header does not tell
    return IoStatus::kOk;
  }
  // Header, data and padding to a multiple of 4. Length 5 gives 16 + 5 + 3 = 24; length 4 gives
  // 20, the outer % 4 turning a padding of 4 into 0.
  packet_left_ = 16 + static_cast<uint64_t>(length) + ((4 - length % 4) % 4);
  uint32_t count = 1;
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == command; });
  if (it == counts_.end()) {
    counts_.emplace_back(command, 1);
  } else {
    count = ++it->second;
  }
  for (const FaultPlan::PacketFault& f : plan_.packet_faults) {
    // Counts run per command and start at 1, so nth 0 is free to match each one.
    if (f.command != command || (f.nth != 0 && f.nth != count)) continue;
    if (f.kind == FaultPlan::PacketFault::Kind::kLate) {
      // Write has not passed on a byte of this packet yet, so the delay holds back the whole
      // packet.
      s = Hold(f);
      if (s != IoStatus::kOk) return s;
    } else if (capturing_ == nullptr) {
      capturing_ = &f;
    }
  }
  return IoStatus::kOk;
}

// Waits out the delay, sending a whole hello packet after each interval. These go through Pass, so
// they count towards the byte offsets of the other faults.
IoStatus FaultyTransport::Hold(const FaultPlan::PacketFault& f) {
  static const uint8_t kHello[16] = {'n', 'e', 'w', 't', 'd', 'o', 'c', 'k', 'h', 'e', 'l', 'o', 0, 0, 0, 0};
  const Clock::time_point until = Clock::now() + f.delay;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= until) return IoStatus::kOk;
    // The cast rounds down; the extra millisecond lets the last sleep reach the deadline instead
    // of falling just short.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1);
    // A hello goes out only if its interval ends before the deadline. For 120 ms and an interval
    // of 25 that is at about 25, 50, 75 and 100; then about 21 are left and the loop sleeps them
    // off.
    bool hello = f.hello_every.count() > 0 && f.hello_every < left;
    if (!Sleep(hello ? f.hello_every : left)) return IoStatus::kClosed;
    if (hello) {
      IoStatus s = Pass(kHello, sizeof kHello);
      if (s != IoStatus::kOk) return s;
    }
  }
}

IoStatus FaultyTransport::Pass(const uint8_t* data, size_t size) {
  size_t piece = plan_.trickle_bytes > 0 ? plan_.trickle_bytes : size;
  while (size > 0) {
    size_t n = std::min(piece, size);
    IoStatus s = WriteSpan(data, n);
    if (s != IoStatus::kOk) return s;
    data += n;
    size -= n;
    // Pauses between pieces but not after the last: 10 bytes in pieces of 3 go as 3, 3, 3, 1 with
    // three pauses.
    if (plan_.trickle_bytes > 0 && size > 0 && !Sleep(plan_.trickle_delay)) return IoStatus::kClosed;
  }
  return IoStatus::kOk;
}

// Writes `size` bytes, stopping at the stall and drop offsets and flipping the corrupt byte.
IoStatus FaultyTransport::WriteSpan(const uint8_t* data, size_t size) {
  while (size > 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tested on each round, so a Cancel from another thread also stops a write that is partly
      // done.
      if (dropped_ || cancelled_) return IoStatus::kClosed;
    }
    // Offset of data[0] in the whole stream, copies and hellos included, so a fault offset may
    // fall in any later write.
    uint64_t at = written_;
    uint64_t limit = at + size;
    // The max keeps the limit from falling below `at`, where limit - at would wrap.
    if (plan_.drop_after_written) limit = std::min(limit, std::max(at, *plan_.drop_after_written));
    if (plan_.stall_after_written && *plan_.stall_after_written >= at)
      limit = std::min(limit, *plan_.stall_after_written);
    // The limit is left out: with drop and corrupt both at 5, the drop comes first and the byte is
    // not sent.
    if (plan_.corrupt_at && *plan_.corrupt_at >= at && *plan_.corrupt_at < limit) {
      // Send up to the corrupt byte, then the byte itself, changed.
      size_t before = static_cast<size_t>(*plan_.corrupt_at - at);
      if (before > 0) {
        IoStatus s = inner_.Write(data, before);
        if (s != IoStatus::kOk) return s;
        written_ += before;
        data += before;
        size -= before;
      }
      uint8_t changed = static_cast<uint8_t>(*data ^ plan_.corrupt_mask);
      IoStatus s = inner_.Write(&changed, 1);
      if (s != IoStatus::kOk) return s;
      written_ += 1;
      data += 1;
      size -= 1;
      // Starts over, because the limits must be worked out again from the new offset. The corrupt
      // offset now lies behind and cannot match twice.
      continue;
    }
    size_t n = static_cast<size_t>(limit - at);
    if (n > 0) {
      IoStatus s = inner_.Write(data, n);
      if (s != IoStatus::kOk) return s;
      written_ += n;
      data += n;
      size -= n;
    }
    // A stall offset that falls exactly at the end of the data waits for the next write. The drop
    // offset is still checked below the loop.
    if (size == 0) break;
    if (plan_.drop_after_written && written_ >= *plan_.drop_after_written) {
      Drop();
      return IoStatus::kClosed;
    }
    if (plan_.stall_after_written && written_ == *plan_.stall_after_written) {
      // Without this, written_ would still equal the offset after the stall and the loop would
      // stall again.
      plan_.stall_after_written.reset();  // one stall per plan
      if (!Stall(plan_.stall_time) || !plan_.stall_time) return IoStatus::kClosed;
    }
  }
  // The data ended exactly at the drop offset. All of it went out, so this write succeeds and the
  // next one gets kClosed.
  if (plan_.drop_after_written && written_ >= *plan_.drop_after_written) Drop();
  return IoStatus::kOk;
}

// True only when the given time has run out; false on cancel or when the peer is gone. It works in
// slices of at most 20 ms, so that both are noticed soon. What the desktop sends meanwhile is kept
// in held_ for Read.
bool FaultyTransport::Stall(std::optional<std::chrono::milliseconds> time) {
  const Clock::time_point until = time ? Clock::now() + *time : Clock::time_point::max();
  constexpr std::chrono::milliseconds kSlice{20};
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) return false;
    }
    if (inner_.PeerGone()) break;
    Clock::time_point now = Clock::now();
    if (now >= until) return true;
    auto slice = std::min<Clock::duration>(kSlice, until - now);
    size_t room = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      room = kMaxHeld - held_.size();
    }
    // held_ is full, so further bytes stay in inner_, and a sleep takes the place of the read to
    // keep the loop from spinning.
    if (room == 0) {
      if (!Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(slice))) return false;
      continue;
    }
    // Bytes the desktop sent before it hung up would hide the hang-up from PeerGone.
    uint8_t buf[4096];
    size_t want = std::min(sizeof buf, room);
    IoResult r = inner_.Read(buf, want, std::chrono::duration_cast<std::chrono::milliseconds>(slice));
    if (r.status == IoStatus::kOk) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.insert(held_.end(), buf, buf + r.count);
    } else if (r.status != IoStatus::kTimeout) {
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // From here Read answers kClosed, and the bytes held so far are given up.
  peer_gone_ = true;
  held_.clear();
  return false;
}

// True after the full time, false when cancelled, even if that happened before the call, as
// wait_for tests the condition first. The mutex must not be held by the caller.
bool FaultyTransport::Sleep(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, time, [&] { return cancelled_; });
}

bool FaultyTransport::PeerGone() { return inner_.PeerGone(); }

void FaultyTransport::Close(CloseMode mode) {
  // Comes first, so that a thread in Sleep or Stall gives up instead of sitting out its time.
  Cancel();
  inner_.Close(mode);
}

// The flag is set under the mutex, so a thread about to wait cannot miss the wake-up between its
// test and its wait. Nothing here clears it again: later reads and writes get kClosed.
void FaultyTransport::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

}  // namespace sim
