// MNP payload efficiency of a 64 KiB package load between the desktop's link and a device's link
// over an in-memory line: package bytes over every byte put on the line (frames, acks,
// retransmissions and the Dock packets around the package), beside the ideal for the agreed
// window and info size, on a clean line and with 1 % of frames lost in each direction; and the
// time those line bytes and timer waits imply on a 38,400 bps serial line. And the share of a
// 38,400 bps line that the desktop's writes get, by window and by how late the device
// acknowledges, on a simulated clock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "memory_line.h"
#include "mnp_frame.h"
#include "mnp_link.h"
#include "paced_line.h"
#include "socket.h"

namespace {

using dilcomm::MemoryLine;
using dilcomm::MnpLink;
using dilcomm::NowMs;
using dilcomm::PacedLine;

constexpr size_t kPackage = 64 * 1024;
constexpr size_t kChunk = 4096;   // what the desktop writes at a time, as a package load does
constexpr size_t kHeader = 16;    // a Dock packet's header
constexpr double kBaud = 38400;
constexpr size_t kLtOverhead = 10;  // SYN DLE STX, 02 04 seq, DLE ETX, FCS
constexpr size_t kLaBytes = 11;     // a whole LA frame

std::vector<uint8_t> Body(uint32_t seed, size_t size) {
  std::vector<uint8_t> out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

std::vector<uint8_t> NewtonLr() {
  return {0x26, 0x01, 0x02, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x01, 0x02,
          0x03, 0x01, 0x08, 0x04, 0x02, 0x40, 0x00, 0x08, 0x01, 0x03, 0x09, 0x01, 0x01, 0x0E,
          0x04, 0x03, 0x04, 0x00, 0xFA, 0xC5, 0x06, 0x01, 0x04, 0x00, 0x00, 0xE1, 0x00};
}

struct Load {
  uint64_t line_bytes = 0;
  uint64_t timer_waits = 0;
  dilcomm::mnp::LinkParams params;
  bool ok = false;
};

// rins -> dres, then lpkg (its header with the first chunk) in 4 KiB writes -> dres.
Load PackageLoad(double loss, uint32_t seed) {
  MemoryLine line;
  dilcomm::LineFaults faults{loss, 0, seed};
  line.desktop().SetFaults(faults);
  faults.seed = seed * 7 + 1;
  line.device().SetFaults(faults);
  const std::vector<uint8_t> package = Body(seed, kPackage);
  std::vector<uint8_t> dres(20, 0);
  int64_t deadline = NowMs() + 60000;
  Load result;
  MnpLink desktop(line.desktop());
  MnpLink device(line.device(), 8);
  bool device_ok = false;
  std::atomic<bool> device_done{false};
  std::thread t([&] {
    std::vector<uint8_t> in(kHeader + kPackage);
    device_ok = device.Call(NewtonLr(), deadline) == 0 && device.Read(in.data(), kHeader, deadline) == 0 &&
                device.Write(dres.data(), dres.size(), deadline) == 0 &&
                device.Read(in.data(), in.size(), deadline) == 0 &&
                device.Write(dres.data(), dres.size(), deadline) == 0 &&
                std::memcmp(in.data() + kHeader, package.data(), kPackage) == 0;
    device_done = true;
  });
  std::vector<uint8_t> header(kHeader, 0);
  std::vector<uint8_t> answer(20);
  bool ok = desktop.Accept(deadline) == 0;
  uint64_t before = 0, timer_before = 0;
  if (ok) {
    // Counted from here: the package load alone, not the link's set-up.
    before = desktop.counts().line_bytes_out + device.counts().line_bytes_out;
    timer_before = desktop.counts().timer_expiries + device.counts().timer_expiries;
    ok = desktop.Write(header.data(), header.size(), deadline) == 0 &&
         desktop.Read(answer.data(), answer.size(), deadline) == 0;
  }
  for (size_t sent = 0; ok && sent < kPackage; sent += kChunk) {
    std::vector<uint8_t> out;
    out.reserve(kHeader + kChunk);
    if (sent == 0) out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), package.begin() + static_cast<std::ptrdiff_t>(sent),
               package.begin() + static_cast<std::ptrdiff_t>(sent + kChunk));
    ok = desktop.Write(out.data(), out.size(), deadline) == 0;
  }
  ok = ok && desktop.Read(answer.data(), answer.size(), deadline) == 0;
  while (!device_done) {
    size_t n = 0;
    desktop.Available(&n);  // the device may still wait for our last LA
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
  result.ok = ok && device_ok;
  result.line_bytes = desktop.counts().line_bytes_out + device.counts().line_bytes_out - before;
  result.timer_waits = desktop.counts().timer_expiries + device.counts().timer_expiries - timer_before;
  result.params = desktop.params();
  return result;
}

void BM_MnpPackageLoad(benchmark::State& state) {
  double loss = static_cast<double>(state.range(0)) / 100.0;
  // The clean line runs at the default timers (a wait there would be a fault); the lossy one with
  // short waits, so that it runs quickly, and its waits are timed below at the defaults.
  dilcomm::SetMnpRetransmitMs(loss > 0 ? 20 : 0);
  dilcomm::SetMnpAckMs(loss > 0 ? 40 : 0);
  uint32_t seed = 1;
  Load sum;
  int runs = 0;
  for (auto _ : state) {
    Load l = PackageLoad(loss, seed++);
    if (!l.ok) {
      state.SkipWithError("the package load failed");
      break;
    }
    sum.line_bytes += l.line_bytes;
    sum.timer_waits += l.timer_waits;
    sum.params = l.params;
    ++runs;
  }
  dilcomm::SetMnpRetransmitMs(0);
  dilcomm::SetMnpAckMs(0);
  if (runs == 0) return;
  size_t info = sum.params.InfoSize();
  size_t lts = (kPackage + info - 1) / info;
  size_t las = (lts + sum.params.window - 1) / sum.params.window;
  double ideal = static_cast<double>(kPackage) /
                 static_cast<double>(kPackage + lts * kLtOverhead + las * kLaBytes);
  double line = static_cast<double>(sum.line_bytes) / runs;
  double efficiency = static_cast<double>(kPackage) / line;
  // A stop-and-wait link uses one direction at a time; each timer wait costs a default
  // retransmission time plus the serial pipe's allowance for two frames at this speed.
  double timer_s = (dilcomm::kDefaultRetransmitMs + 2 * 600 * 10 * 1000 / kBaud) / 1000.0;
  double waits = static_cast<double>(sum.timer_waits) / runs;
  state.counters["window"] = sum.params.window;
  state.counters["info_bytes"] = static_cast<double>(info);
  state.counters["line_bytes"] = line;
  state.counters["efficiency_pct"] = 100 * efficiency;
  state.counters["ideal_pct"] = 100 * ideal;
  state.counters["of_ideal_pct"] = 100 * efficiency / ideal;
  state.counters["timer_waits"] = waits;
  state.counters["s_at_38400"] = line * 10 / kBaud + waits * timer_s;
}
BENCHMARK(BM_MnpPackageLoad)->Arg(0)->ArgName("loss_pct")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MnpPackageLoad)->Arg(1)->ArgName("loss_pct")->Iterations(10)->Unit(benchmark::kMillisecond);

// A device on a paced line that answers the desktop's LR with LA 0 and acknowledges each LT
// ack_delay_us after its last byte has come, as a slow device does; LTs out of order get an LA of
// the last one in order.
class LateDevice {
 public:
  explicit LateDevice(int64_t ack_delay_us) : ack_delay_us_(ack_delay_us) {}
  void Take(const std::vector<uint8_t>& bytes, PacedLine& line) {
    size_t off = 0;
    while (off < bytes.size()) {
      size_t used = 0;
      auto ev = reader_.Feed(bytes.data() + off, bytes.size() - off, &used);
      off += used;
      if (ev != dilcomm::mnp::FrameReader::Event::kFrame) continue;
      const std::vector<uint8_t>& body = reader_.body();
      uint8_t seq = 0;
      size_t info = 0;
      if (dilcomm::mnp::TypeOf(body) == dilcomm::mnp::kLinkRequest) {
        Send(line, dilcomm::mnp::AckBody(0, 8), line.now_us());
      } else if (dilcomm::mnp::ParseTransfer(body, &seq, &info)) {
        if (seq == static_cast<uint8_t>(received_ + 1)) received_ = seq;
        Send(line, dilcomm::mnp::AckBody(received_, 8), line.now_us() + ack_delay_us_);
      }
    }
  }
  static void Send(PacedLine& line, const std::vector<uint8_t>& body, int64_t at_us) {
    std::vector<uint8_t> wire;
    dilcomm::mnp::EncodeFrame(body.data(), body.size(), &wire);
    line.DeviceSend(std::move(wire), at_us);
  }

 private:
  int64_t ack_delay_us_;
  dilcomm::mnp::FrameReader reader_;
  uint8_t received_ = 0;
};

constexpr double kLineBytesPerSecond = 3840;  // 38,400 bps, 8N1
constexpr size_t kLineWrite = 64 * 1024;      // the most a session writes at once
constexpr size_t kLinePayload = 1 << 20;

// 1 MiB from the desktop in 64 KiB writes, each returning once acknowledged; the clock starts
// after the link is up.
void BM_MnpLine(benchmark::State& state) {
  const auto window = static_cast<uint8_t>(state.range(0));
  const int64_t delay_us = state.range(1) * 1000;
  const std::vector<uint8_t> data = Body(5, kLineWrite);
  double line_us = 0;
  uint8_t agreed = 0;
  uint64_t resent = 0;
  for (auto _ : state) {
    LateDevice device(delay_us);
    PacedLine line(kLineBytesPerSecond,
                   [&](const std::vector<uint8_t>& bytes, PacedLine& l) { device.Take(bytes, l); });
    LateDevice::Send(line, NewtonLr(), 0);
    MnpLink desktop(line, window);
    const int64_t deadline = line.ClockMs() + 3600 * 1000;
    bool ok = desktop.Accept(deadline) == 0;
    const int64_t start = line.now_us();
    for (size_t sent = 0; ok && sent < kLinePayload; sent += kLineWrite) {
      ok = desktop.Write(data.data(), data.size(), deadline) == 0;
    }
    if (!ok) {
      state.SkipWithError("the write failed");
      return;
    }
    line_us += static_cast<double>(line.now_us() - start);
    agreed = desktop.params().window;
    resent += desktop.counts().lt_resent;
  }
  double seconds = line_us / 1e6 / static_cast<double>(state.iterations());
  state.counters["window"] = agreed;
  state.counters["line_s"] = seconds;
  state.counters["line_share"] = static_cast<double>(kLinePayload) / seconds / kLineBytesPerSecond;
  state.counters["lt_resent"] = static_cast<double>(resent) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLinePayload));
}
BENCHMARK(BM_MnpLine)
    ->ArgsProduct({{1, 8}, {0, 5, 20, 50}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
