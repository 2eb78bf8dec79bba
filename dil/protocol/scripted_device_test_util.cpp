// Transcript device: releases its answers as the desktop's requests arrive.
#include "scripted_device_test_util.h"

#include <algorithm>
#include <cctype>

namespace dilproto::testing {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      for (size_t k = i + 1; k < end; ++k) out.push_back(static_cast<uint8_t>(text[k]));
      i = end;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>((nibble << 4) | v));
      nibble = -1;
    }
  }
  return out;
}

std::vector<uint8_t> Pkt(const char* command, const std::string& data_hex) {
  std::vector<uint8_t> data = Hex(data_hex);
  std::vector<uint8_t> out = Hex("'newtdock'");
  out.insert(out.end(), command, command + 4);
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

std::vector<Segment> HandshakeScript() {
  return {
      {0, Pkt("rtdk", "00000009")},
      {1, Pkt("name", "00000038 EEE65396 01000000 00726377 00020001 00008000 00100000 00000140"
                      " 000000F0 00000000 00000001 1CE3A41D 00000055 00000055 00000001 0041 0064 0061 0000")},
      {2, Pkt("ninf", "0000000A 01234567 89ABCDEF")},
      {3, Pkt("dres", "00000000")},
      {4, Pkt("pass", "CB97B5F9 E9108C5B")},
  };
}

size_t ScriptedDevice::Released() const {
  size_t n = 0;
  for (const Segment& s : script_) {
    if (s.after > packets_) break;
    n += s.bytes.size();
  }
  return std::min(n, cut_);
}

int32_t ScriptedDevice::Read(void* buffer, int32_t count, void* user) {
  auto* d = static_cast<ScriptedDevice*>(user);
  size_t want = static_cast<size_t>(count);
  if (d->Released() - d->pos_ < want) {
    return d->how_ == Cut::kStall || d->Released() < d->cut_ ? kDILErrTimeout : kDILErrPeerClosed;
  }
  // Copy out of the segments in order.
  size_t at = 0, copied = 0;
  for (const Segment& s : d->script_) {
    size_t seg_end = at + s.bytes.size();
    while (copied < want && d->pos_ + copied >= at && d->pos_ + copied < seg_end) {
      static_cast<uint8_t*>(buffer)[copied] = s.bytes[d->pos_ + copied - at];
      ++copied;
    }
    at = seg_end;
  }
  d->pos_ += want;
  return 0;
}

int32_t ScriptedDevice::Available(int32_t* count, void* user) {
  auto* d = static_cast<ScriptedDevice*>(user);
  *count = 0;
  if (d->no_available_) return kDILErrTransfer;
  size_t left = d->Released() - d->pos_;
  if (left == 0 && d->how_ == Cut::kEnd && d->pos_ >= d->cut_) return kDILErrPeerClosed;
  if (d->trickle_ > 0) left = std::min(left, static_cast<size_t>(d->trickle_));
  if (d->drip_ > 0) left = (++d->polls_ % d->drip_ == 0) ? std::min<size_t>(left, 1) : 0;
  *count = static_cast<int32_t>(left);
  return 0;
}

int32_t ScriptedDevice::Write(const void* buffer, int32_t count, void* user) {
  auto* d = static_cast<ScriptedDevice*>(user);
  if (count < 0) return 0;  // flush
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  size_t n = static_cast<size_t>(count);
  // A packet counts once all of it is written (an indeterminate one at its header).
  if (d->pending_ > 0) {
    d->pending_ -= std::min(d->pending_, n);
    if (d->pending_ == 0) ++d->packets_;
  } else if (n >= 16 && std::memcmp(b, "newtdock", 8) == 0) {
    uint32_t len = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
    size_t whole = len == 0xFFFFFFFFu ? 0 : 16 + static_cast<size_t>(len) + ((4 - len % 4) % 4);
    if (n >= whole) {
      ++d->packets_;
    } else {
      d->pending_ = whole - n;
    }
  }
  d->written_.insert(d->written_.end(), b, b + count);
  return 0;
}

}  // namespace dilproto::testing
