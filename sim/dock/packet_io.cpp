// Dock packets on the device's side: header, data, padding; indeterminate lengths read as NSOF.
#include "dock/packet_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dock/dock_codes.h"
#include "dock/nsof_extent.h"

namespace sim::dock {

namespace {

const uint8_t kMarker[8] = {'n', 'e', 'w', 't', 'd', 'o', 'c', 'k'};
constexpr size_t kReadPiece = 64 * 1024;

// The outer remainder turns 4 into 0 for lengths that are already a multiple of four: 5 gives 3, 8
// gives 0.
uint32_t Padding(uint32_t length) { return (4 - length % 4) % 4; }

// The number of NSOF streams that follow a command sent with an indeterminate length.
int StreamsFor(uint32_t command) {
  // The count has to be exact: one too few leaves a stream where the next header is expected, one
  // too many reads into the next packet.
  return command == kCallGlobal || command == kCallRoot || command == kCallRootAlt ? 2 : 1;
}

}  // namespace

void PutLong(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out->insert(out->end(), b, b + 4);
}

uint32_t GetLong(const uint8_t* p) {
  // Widened before the shift, since a byte of 0x80 or more shifted by 24 as an int would not fit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string CodeText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xFF);
    // Where char is signed, bytes from 0x80 up are negative and caught by the first test,
    // otherwise by the second. One such byte turns the whole code into hex, and the letters
    // gathered so far are dropped.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    s += c;
  }
  return s;
}

const char* ReadOutcomeName(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kOk: return "ok";
    case ReadOutcome::kClosed: return "closed";
    case ReadOutcome::kCut: return "cut inside a packet";
    case ReadOutcome::kIdle: return "idle";
    case ReadOutcome::kLate: return "packet late";
    case ReadOutcome::kBadHeader: return "bad header";
    case ReadOutcome::kTooLong: return "packet too long";
    case ReadOutcome::kBadObject: return "malformed object";
  }
  return "?";
}

// Makes `count` unread bytes available in buffer_, reading no further than needed in pieces. It
// gives up when nothing arrives for `silence`, however long the bytes take in all.
PacketChannel::Fill PacketChannel::Need(size_t count, std::chrono::milliseconds silence) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  while (buffer_.size() - start_ < count) {
    // Unread bytes move to the front so that new ones can be appended behind them. A pointer into
    // buffer_ taken before a call of Need may therefore dangle after it.
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    size_t have = buffer_.size();
    // Asks for up to 4096 bytes more than needed: a 16-byte header on an empty buffer asks for
    // 4112, a full 64 KiB piece just for itself. The surplus stays in buffer_ for later calls.
    size_t want = std::max(count - have, std::min<size_t>(kReadPiece, count - have + 4096));
    buffer_.resize(have + want);
    IoResult r = transport_.Read(buffer_.data() + have, want, silence);
    // Trimmed to what came before the status is looked at, so bytes that arrive along with a
    // timeout are kept and counted.
    buffer_.resize(have + r.count);
    bytes_read_ += r.count;
    if (r.status == IoStatus::kTimeout) return Fill::kTimedOut;
    if (r.status != IoStatus::kOk) return Fill::kEnded;
  }
  return Fill::kOk;
}

ReadOutcome PacketChannel::Read(Packet* packet, std::chrono::milliseconds idle, std::chrono::milliseconds deadline) {
  // Nothing is cut short here, whatever the command: a length above this stop_after is already
  // refused as too long.
  return Read(packet, idle, deadline, 0, kMaxPackageData);
}

bool PacketChannel::SkipTo(uint32_t command, std::chrono::milliseconds silence) {
  uint8_t want[kHeaderSize];
  std::memcpy(want, kMarker, 8);
  for (int i = 0; i < 4; ++i) want[8 + i] = static_cast<uint8_t>(command >> (24 - 8 * i));
  // The length must be zero too, so marker and command alone are no match.
  std::memset(want + 12, 0, 4);
  for (;;) {
    if (Need(kHeaderSize, silence) != Fill::kOk) return false;
    const uint8_t* begin = buffer_.data() + start_;
    const uint8_t* end = buffer_.data() + buffer_.size();
    const uint8_t* at = std::search(begin, end, want, want + kHeaderSize);
    if (at != end) {
      start_ += static_cast<size_t>(at - begin);
      return true;
    }
    // Keeps 15 bytes, one fewer than a header, so the next Need has to fetch more and the loop
    // moves on. Need has just provided at least 16, so the subtraction cannot wrap.
    start_ = buffer_.size() - (kHeaderSize - 1);  // a header may have begun in the last bytes
  }
}

ReadOutcome PacketChannel::Read(Packet* packet, std::chrono::milliseconds idle, std::chrono::milliseconds deadline,
                                uint32_t stop_command, uint32_t stop_after) {
  // The first byte decides how a failure is named: before it a timeout or an end is kIdle or
  // kClosed, after it kLate or kCut.
  Fill f = Need(1, idle);
  if (f == Fill::kTimedOut) return ReadOutcome::kIdle;
  if (f == Fill::kEnded) return ReadOutcome::kClosed;
  const std::chrono::milliseconds silence = deadline;
  f = Need(kHeaderSize, silence);
  if (f != Fill::kOk) return f == Fill::kTimedOut ? ReadOutcome::kLate : ReadOutcome::kCut;
  const uint8_t* h = buffer_.data() + start_;
  // start_ has not moved yet, so a bad header stays in the buffer and another Read would meet it
  // again.
  if (std::memcmp(h, kMarker, 8) != 0) return ReadOutcome::kBadHeader;
  packet->command = GetLong(h + 8);
  uint32_t length = GetLong(h + 12);
  start_ += kHeaderSize;
  packet->data.clear();
  packet->declared = length;
  packet->cut_short = false;
  packet->indeterminate = length == kIndeterminateLength;
  if (packet->indeterminate) {
    ReadOutcome failure = ReadOutcome::kOk;
    // The streams are appended to data one behind the other, and no padding is read after them.
    for (int i = StreamsFor(packet->command); i > 0; --i)
      if (!ReadNsofStream(&packet->data, silence, &failure)) return failure;
    return ReadOutcome::kOk;
  }
  uint32_t limit = packet->command == kLoadPackage ? kMaxPackageData : kMaxPacketData;
  if (length > limit) return ReadOutcome::kTooLong;
  uint64_t total = uint64_t(length) + Padding(length);
  uint32_t taken = length;
  if (packet->command == stop_command && length > stop_after) {
    taken = stop_after;
    packet->cut_short = true;
  }
  // Taken in pieces, so memory follows the bytes that really arrive, not the claim.
  while (packet->data.size() < taken) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadPiece, taken - packet->data.size()));
    f = Need(piece, silence);
    if (f != Fill::kOk) return f == Fill::kTimedOut ? ReadOutcome::kLate : ReadOutcome::kCut;
    packet->data.insert(packet->data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + piece));
    start_ += piece;
  }
  // The rest and its padding stay in the stream. With a length of 20000 and stop_after 1000, 19000
  // bytes are left, and a plain Read would take them for a header, so SkipTo has to come first.
  if (packet->cut_short) return ReadOutcome::kOk;
  size_t pad = static_cast<size_t>(total - length);
  if (pad > 0) {
    // Padding is consumed but neither kept nor checked. Left unread, it would stand where the next
    // marker is expected and give kBadHeader.
    f = Need(pad, silence);
    if (f != Fill::kOk) return f == Fill::kTimedOut ? ReadOutcome::kLate : ReadOutcome::kCut;
    start_ += pad;
  }
  return ReadOutcome::kOk;
}

bool PacketChannel::ReadNsofStream(std::vector<uint8_t>* out, std::chrono::milliseconds silence,
                                   ReadOutcome* failure) {
  Fill last = Fill::kOk;
  auto next = [&](uint8_t* b) {
    // Goes byte by byte, as no length says where the object ends and a byte too many would be
    // missing from the next packet. Need still reads ahead into buffer_, so this is not one
    // transport read per byte.
    last = Need(1, silence);
    if (last != Fill::kOk) return false;
    *b = buffer_[start_++];
    out->push_back(*b);
    return true;
  };
  ExtentResult r = ScanNsofStream(next);
  if (r == ExtentResult::kOk) return true;
  if (r == ExtentResult::kMalformed) *failure = ReadOutcome::kBadObject;
  else *failure = last == Fill::kTimedOut ? ReadOutcome::kLate : ReadOutcome::kCut;
  return false;
}

bool PacketChannel::Write(uint32_t command, const std::vector<uint8_t>& data) {
  return Write(command, data.data(), data.size());
}

bool PacketChannel::Write(uint32_t command, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(kMarker, kMarker + 8);
  out.reserve(kHeaderSize + size + 3);
  PutLong(&out, command);
  PutLong(&out, static_cast<uint32_t>(size));
  // WriteEmpty passes a null pointer with size 0, and then the header goes out alone.
  if (size > 0) out.insert(out.end(), data, data + size);
  out.resize(out.size() + Padding(static_cast<uint32_t>(size)), 0);
  return transport_.Write(out.data(), out.size()) == IoStatus::kOk;
}

bool PacketChannel::WriteLong(uint32_t command, uint32_t value) {
  std::vector<uint8_t> data;
  PutLong(&data, value);
  return Write(command, data);
}

bool PacketChannel::WriteClaim(uint32_t command, uint32_t length) {
  std::vector<uint8_t> out(kMarker, kMarker + 8);
  PutLong(&out, command);
  PutLong(&out, length);
  return transport_.Write(out.data(), out.size()) == IoStatus::kOk;
}

}  // namespace sim::dock

namespace sim::dock {

bool PacketChannel::WriteBytes(const std::vector<uint8_t>& bytes) {
  // An empty vector counts as success without touching the transport.
  return bytes.empty() || transport_.Write(bytes.data(), bytes.size()) == IoStatus::kOk;
}

}  // namespace sim::dock
