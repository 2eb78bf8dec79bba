// Dock packet encoding and the hostile-input packet reader.
#include "packet.h"

#include <new>

#include "dock_codes.h"

namespace dilproto {

void PutU32(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

Bytes EncodePacket(uint32_t command, const uint8_t* data, size_t size) {
  Bytes out;
  uint32_t length = static_cast<uint32_t>(size);
  out.reserve(kHeaderSize + size + 3);
  PutU32(&out, kEventClass);
  PutU32(&out, kEventId);
  PutU32(&out, command);
  PutU32(&out, length);
  if (size > 0) out.insert(out.end(), data, data + size);
  out.resize(out.size() + PaddingFor(length), 0);
  return out;
}

Bytes EncodeIndeterminate(uint32_t command, const Bytes& data) {
  Bytes out;
  out.reserve(kHeaderSize + data.size());
  PutU32(&out, kEventClass);
  PutU32(&out, kEventId);
  PutU32(&out, command);
  PutU32(&out, kIndeterminateLength);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

namespace {

// Checks the header at the front of the link and gives the bytes of data and padding after it.
int32_t ParseHeader(const Link& link, uint32_t* command, uint32_t* length, size_t* rest) {
  const uint8_t* h = link.data();
  if (GetU32(h) != kEventClass || GetU32(h + 4) != kEventId) return kDILErrPacketHeader;
  *command = GetU32(h + 8);
  *length = GetU32(h + 12);
  if (*length == kIndeterminateLength) return kDILErrPacketHeader;
  if (*length > kMaxPacketData) return kDILErrPacketTooLarge;
  *rest = static_cast<size_t>(*length) + PaddingFor(*length);
  return 0;
}

// Reads and drops what is left of a packet: its header too unless `header_done`, then `rest`
// bytes, none of them kept.
int32_t DropRest(Link& link, int64_t deadline_ms, bool header_done, size_t rest) {
  if (!header_done) {
    int32_t rc = link.Fill(kHeaderSize, deadline_ms);
    if (rc != 0) return rc;
    uint32_t command = 0, length = 0;
    if ((rc = ParseHeader(link, &command, &length, &rest)) != 0) return rc;
    link.Consume(kHeaderSize);
  }
  while (rest > 0) {
    size_t piece = rest < Link::kChunk ? rest : Link::kChunk;
    int32_t rc = link.Fill(piece, deadline_ms);
    if (rc != 0) return rc;
    link.Consume(piece);
    rest -= piece;
  }
  return 0;
}

}  // namespace

int32_t ReadPacket(Link& link, int64_t deadline_ms, Packet* out, bool* dropped) {
  if (dropped) *dropped = false;
  bool header_done = false;
  size_t remaining = 0;
  try {
    int32_t rc = link.Fill(kHeaderSize, deadline_ms);
    if (rc != 0) return rc;
    uint32_t command = 0, length = 0;
    if ((rc = ParseHeader(link, &command, &length, &remaining)) != 0) return rc;
    // Data and padding arrive in pieces no larger than the link's chunk, so memory grows with
    // the bytes received, not with the length claimed.
    link.Consume(kHeaderSize);
    header_done = true;
    Bytes data;
    size_t wanted = length;
    while (remaining > 0) {
      size_t piece = remaining < Link::kChunk ? remaining : Link::kChunk;
      rc = link.Fill(piece, deadline_ms);
      if (rc != 0) return rc;
      size_t to_data = piece < wanted ? piece : wanted;
      data.insert(data.end(), link.data(), link.data() + to_data);
      wanted -= to_data;
      link.Consume(piece);
      remaining -= piece;
    }
    out->command = command;
    out->data = std::move(data);
    return 0;
  } catch (const std::bad_alloc&) {
    // What is left of the packet goes unread into no buffer of ours, so that the stream stays
    // at a packet boundary. Should that need memory too, the stream is lost.
  }
  int32_t rc = kDILErrMemory;
  try {
    rc = DropRest(link, deadline_ms, header_done, remaining);
  } catch (const std::bad_alloc&) {
    return kDILErrMemory;
  }
  if (rc != 0) return rc;
  if (dropped) *dropped = true;
  return kDILErrMemory;
}

bool DataReader::U32(uint32_t* v) {
  const uint8_t* at = nullptr;
  if (!Bytes(4, &at)) return false;
  *v = GetU32(at);
  return true;
}

bool DataReader::I32(int32_t* v) {
  uint32_t u = 0;
  if (!U32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool DataReader::Bytes(size_t n, const uint8_t** at) {
  if (!ok_ || n > left_) {
    ok_ = false;
    return false;
  }
  *at = p_;
  p_ += n;
  left_ -= n;
  return true;
}

bool Utf16FromUtf8(const std::string& utf8, std::u16string* out) {
  out->clear();
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) return false;
      uint8_t cc = static_cast<uint8_t>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

Bytes Str16FromUtf8(const std::string& utf8, bool* ok) {
  std::u16string units;
  *ok = Utf16FromUtf8(utf8, &units);
  Bytes out;
  if (!*ok) return out;
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string Utf8FromUtf16Be(const uint8_t* data, size_t units) {
  std::string out;
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = (static_cast<uint32_t>(data[2 * i]) << 8) | data[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = (static_cast<uint32_t>(data[2 * i + 2]) << 8) | data[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::string CommandName(uint32_t command) {
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((command >> (24 - 8 * i)) & 0xFF);
    s[static_cast<size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

}  // namespace dilproto
