// Test helpers for the MNP link: hex, frames on a line, and the scripted device's thread.
#include "mnp_test_util.h"

namespace dilcomm::mnptest {

// Characters that are not hex digits are skipped and do not end a pair: "1 7" gives 0x17 just as
// "17" does. A single digit left at the end is dropped.
Bytes Hex(const std::string& text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

Bytes NewtonLrBody() {
  return Hex("26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
             "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00");
}

void SendFrame(ByteLine& line, const Bytes& body) {
  Bytes wire;
  mnp::EncodeFrame(body.data(), body.size(), &wire);
  line.WriteAll(wire.data(), wire.size(), 1000);
}

// Only the first read waits; after that the wait is 0, so the call returns once the line is empty.
// Feed stops at the end of a frame, so the inner loop goes on with the rest of the chunk.
std::vector<Bytes> TakeFrames(ByteLine& line, int32_t wait_ms) {
  mnp::FrameReader reader;
  std::vector<Bytes> frames;
  uint8_t chunk[4096];
  size_t got = 0;
  int32_t wait = wait_ms;
  while (line.ReadSome(chunk, sizeof chunk, wait, &got) == LineResult::kOk) {
    size_t off = 0;
    while (off < got) {
      size_t used = 0;
      if (reader.Feed(chunk + off, got - off, &used) == mnp::FrameReader::Event::kFrame) {
        frames.push_back(reader.body());
      }
      off += used;
    }
    wait = 0;
  }
  return frames;
}

ScriptedDevice::ScriptedDevice(ByteLine& line, Handler handler)
    : line_(line), handler_(std::move(handler)) {
  // The 5 ms reads let the loop notice stop_. A frame is recorded before the handler answers it,
  // and the lock is released first, so a handler may call Seen().
  thread_ = std::thread([this] {
    mnp::FrameReader reader;
    uint8_t chunk[4096];
    while (!stop_) {
      size_t got = 0;
      LineResult r = line_.ReadSome(chunk, sizeof chunk, 5, &got);
      if (r == LineResult::kClosed || r == LineResult::kFailed) break;
      size_t off = 0;
      while (off < got) {
        size_t used = 0;
        mnp::FrameReader::Event ev = reader.Feed(chunk + off, got - off, &used);
        off += used;
        if (ev != mnp::FrameReader::Event::kFrame) continue;
        Bytes body = reader.body();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(body);
        }
        handler_(body, *this);
      }
    }
  });
}

ScriptedDevice::~ScriptedDevice() { Stop(); }

// Can be called twice, as when a test stops the device before its destructor does. A handler must
// not call it, since the thread would join itself.
void ScriptedDevice::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<Bytes> ScriptedDevice::Seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

}  // namespace dilcomm::mnptest
