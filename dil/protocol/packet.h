// Dock packets: building them for the device and reading them from it, with the packet limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link.h"

namespace dilproto {

constexpr uint32_t kMaxPacketData = 16u << 20;  // a device cannot make us allocate more than this per packet

struct Packet {
  uint32_t command = 0;
  Bytes data;
};

// Header, data and zero padding to a multiple of 4.
Bytes EncodePacket(uint32_t command, const uint8_t* data, size_t size);
inline Bytes EncodePacket(uint32_t command, const Bytes& data) {
  return EncodePacket(command, data.data(), data.size());
}
// Header with the indeterminate length, then the data, no padding (two NSOF objects).
Bytes EncodeIndeterminate(uint32_t command, const Bytes& data);

// Reads one packet, all of it (padding included) before `deadline_ms`. Errors: the transport's
// code, kDILErrDeadline, kDILErrPacketHeader (not 'newt' 'dock', or an indeterminate length),
// kDILErrPacketTooLarge (checked before any data is read or allocated), kDILErrMemory. When memory
// runs out part-way, the rest of the packet is read and dropped, and *dropped is set: the stream
// is then still at a packet boundary.
int32_t ReadPacket(Link& link, int64_t deadline_ms, Packet* out, bool* dropped = nullptr);

// Padding after `length` data bytes, computed without overflow.
constexpr uint32_t PaddingFor(uint32_t length) { return (4u - (length & 3u)) & 3u; }

// Big-endian helpers.
void PutU32(Bytes* out, uint32_t v);
uint32_t GetU32(const uint8_t* p);

// Reads the fields of a packet's data against the bytes left; the first failure sticks.
class DataReader {
 public:
  DataReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  explicit DataReader(const Bytes& d) : DataReader(d.data(), d.size()) {}
  bool U32(uint32_t* v);
  bool I32(int32_t* v);
  bool Bytes(size_t n, const uint8_t** at);
  size_t left() const { return ok_ ? left_ : 0; }
  const uint8_t* here() const { return p_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

// Text as the device's str16: UTF-16 big-endian with a 0x0000 terminator.
Bytes Str16FromUtf8(const std::string& utf8, bool* ok);
// UTF-16 code units (big-endian bytes, no terminator) as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16Be(const uint8_t* data, size_t units);
// UTF-8 text as UTF-16 code units; false for invalid UTF-8.
bool Utf16FromUtf8(const std::string& utf8, std::u16string* out);

// A four-letter command as text, for messages and tests.
std::string CommandName(uint32_t command);

}  // namespace dilproto
