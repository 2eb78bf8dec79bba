// Fuzzes the MNP frame reader and the desktop's link state machine: the input is what a device
// sends, handed over in runs whose lengths the first byte picks; the desktop answers the call,
// writes, reads and ends the link. Every call must end (the line closes once the input is used
// up), keep its bounds and leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_line.h"
#include "mnp_frame.h"
#include "mnp_link.h"
#include "socket.h"

namespace {

class ScriptLine : public dilcomm::ByteLine {
 public:
  ScriptLine(const uint8_t* data, size_t size, size_t run) : data_(data), size_(size), run_(run) {}
  dilcomm::LineResult ReadSome(uint8_t* out, size_t size, int32_t, size_t* got) override {
    *got = 0;
    if (at_ == size_) return dilcomm::LineResult::kClosed;
    size_t n = size < run_ ? size : run_;
    if (n > size_ - at_) n = size_ - at_;
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    *got = n;
    return dilcomm::LineResult::kOk;
  }
  dilcomm::LineResult WriteAll(const uint8_t*, size_t size, int32_t) override {
    written_ += size;
    return dilcomm::LineResult::kOk;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t run_;
  size_t at_ = 0;
  size_t written_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  dilcomm::SetMnpRetransmitMs(1);
  dilcomm::SetMnpAckMs(1);
  size_t run = 1 + data[0] % 64;
  ++data;
  --size;

  // The reader alone: bodies stay within the bound, and a good frame encodes back to its body.
  dilcomm::mnp::FrameReader reader;
  for (size_t off = 0; off < size;) {
    size_t used = 0;
    auto ev = reader.Feed(data + off, size - off, &used);
    Check(used > 0 && used <= size - off);
    off += used;
    Check(reader.body().size() <= dilcomm::mnp::kMaxBody);
    if (ev == dilcomm::mnp::FrameReader::Event::kFrame) {
      std::vector<uint8_t> wire;
      dilcomm::mnp::EncodeFrame(reader.body().data(), reader.body().size(), &wire);
      dilcomm::mnp::FrameReader again;
      size_t u = 0;
      Check(again.Feed(wire.data(), wire.size(), &u) == dilcomm::mnp::FrameReader::Event::kFrame);
      Check(again.body() == reader.body());
    }
  }

  // The link, as the desktop.
  ScriptLine line(data, size, run);
  dilcomm::MnpLink link(line);
  bool arrived = false;
  link.PollRequest(&arrived);
  int64_t deadline = dilcomm::NowMs() + 5000;
  if (link.Accept(deadline) == 0) {
    Check(link.params().window == 1 && link.params().InfoSize() <= dilcomm::mnp::kMaxInfo);
    static const uint8_t kOut[600] = {0x10, 0x16, 0x02, 0x03};
    link.Write(kOut, sizeof kOut, deadline);
    uint8_t in[300];
    link.Read(in, sizeof in, deadline);
    size_t available = 0;
    link.Available(&available);
    Check(available <= (size_t{1} << 20));
    link.Close(dilcomm::mnp::kReasonUser);
  }
  return 0;
}
