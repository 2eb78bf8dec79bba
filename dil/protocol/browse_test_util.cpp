// Devices, folders and packets for tests of what the Newton starts.
#include "browse_test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "scripted_device_test_util.h"

namespace dilproto::testing {

namespace fs = std::filesystem;

// Gives tests both ends of a conversation: bytes for the session to read, and its output made
// readable. HandDevice's static functions are the session's callbacks and get the device as user.
// Read moves pos_ through in_, and Write gathers everything in written_, which SplitPackets can
// cut into packets. The `at` it starts from must not lie past the end, as the subtraction is
// unsigned.
std::vector<WirePacket> SplitPackets(const Bytes& b, size_t at) {
  std::vector<WirePacket> out;
  while (b.size() - at >= 16) {
    uint32_t n = uint32_t{b[at + 12]} << 24 | uint32_t{b[at + 13]} << 16 | uint32_t{b[at + 14]} << 8 | b[at + 15];
    // Data is padded to a multiple of 4: n = 5 adds 3 and n = 8 adds none, so both packets take 24
    // bytes.
    size_t whole = 16 + size_t{n} + (4 - n % 4) % 4;
    if (b.size() - at < whole) break;
    WirePacket p;
    p.command.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.begin() + static_cast<std::ptrdiff_t>(at + 12));
    p.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 16), b.begin() + static_cast<std::ptrdiff_t>(at + 16 + n));
    p.whole.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + whole));
    out.push_back(std::move(p));
    at += whole;
  }
  return out;
}

namespace {

struct MemReader {
  const Bytes* bytes;
  size_t pos = 0;
};

int32_t DIL2_CALL ReadMem(void* buffer, int32_t count, void* user) {
  auto* r = static_cast<MemReader*>(user);
  size_t n = std::min(static_cast<size_t>(count), r->bytes->size() - r->pos);
  std::copy_n(r->bytes->begin() + static_cast<std::ptrdiff_t>(r->pos), n, static_cast<uint8_t*>(buffer));
  r->pos += n;
  // A full read gives 0, a short one its byte count, and one at the end -1: with 4 bytes left,
  // asking for 10 gives 4, then -1.
  return n == static_cast<size_t>(count) ? 0 : n > 0 ? static_cast<int32_t>(n) : -1;
}

int32_t DIL2_CALL Collect(const char* text, int32_t, void* user) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

}  // namespace

std::string PrintNsof(const Bytes& nsof) {
  MemReader r{&nsof};
  DILRef obj = FD_Unflatten(&ReadMem, &r);
  if (FD_GetError() != 0) return "";
  std::string text;
  FD_PrintObject(obj, "\n", &Collect, &text);
  FD_DeepDispose(obj);
  // On one line: a break and its indent go, a space stays after a comma.
  std::string one;
  // For example, "{a: 1," and an indented "b: 2}" on the next line become "{a: 1, b: 2}".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      one += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    if (!one.empty() && one.back() == ',') one += ' ';
  }
  return one;
}

std::string NsofString(const std::string& ascii) {
  std::string hex = "02 08 ";
  // Two bytes per character and two for the closing null: "test.pkg" gives 18, written 12 in hex.
  // The length must fit two hex digits, so at most 126 characters.
  size_t bytes = ascii.size() * 2 + 2;
  char len[8];
  std::snprintf(len, sizeof len, "%02zX ", bytes);
  hex += len;
  for (char c : ascii) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "00%02X ", static_cast<unsigned char>(c));
    hex += unit;
  }
  return hex + "0000";
}

HandDevice::HandDevice() {
  for (const Segment& s : HandshakeScript()) Push(s.bytes);
}

int32_t HandDevice::Read(void* buffer, int32_t count, void* user) {
  auto* d = static_cast<HandDevice*>(user);
  // A read that cannot be filled takes nothing and fails at once instead of waiting; the bytes
  // stay for a later read.
  if (d->in_.size() - d->pos_ < static_cast<size_t>(count)) return kDILErrTimeout;
  std::copy_n(d->in_.begin() + static_cast<std::ptrdiff_t>(d->pos_), count, static_cast<uint8_t*>(buffer));
  d->pos_ += static_cast<size_t>(count);
  return 0;
}

int32_t HandDevice::Available(int32_t* count, void* user) {
  auto* d = static_cast<HandDevice*>(user);
  *count = static_cast<int32_t>(d->in_.size() - d->pos_);
  return 0;
}

int32_t HandDevice::Write(const void* buffer, int32_t count, void* user) {
  auto* d = static_cast<HandDevice*>(user);
  // A negative count is a flush request, and nothing is held back here.
  if (count < 0) return 0;
  if (d->write_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d->write_ms_));
  const auto* b = static_cast<const uint8_t*>(buffer);
  d->written_.insert(d->written_.end(), b, b + count);
  if (d->hook_ && d->written_.size() >= d->hook_at_) {
    // Moved out and cleared before the call, so it runs once and may itself set the next hook
    // through OnWritten.
    auto f = std::move(d->hook_);
    d->hook_ = nullptr;
    f();
  }
  return 0;
}

TempFolder::TempFolder() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("dil-browse-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(p);
  path_ = p.string();
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

std::string TempFolder::Join(const std::string& relative) const { return (fs::path(path_) / relative).string(); }

void TempFolder::MakeFolder(const std::string& relative) const { fs::create_directories(fs::path(Join(relative))); }

void TempFolder::Write(const std::string& relative, const Bytes& bytes) const {
  std::ofstream out(fs::path(Join(relative)), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempFolder::Remove(const std::string& relative) const {
  std::error_code ec;
  fs::remove_all(fs::path(Join(relative)), ec);
}

Bytes MakePackage(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  const char sig[] = "package0";
  std::copy(sig, sig + 8, b.begin());
  uint32_t n = static_cast<uint32_t>(size);
  // The size goes big-endian into bytes 28 to 31, over the counting pattern: 2488 is stored as 00
  // 00 09 B8.
  for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return b;
}

}  // namespace dilproto::testing
