// Writes seed inputs for the fuzz targets from whole sessions with the simulated Newton over an
// in-memory link: the device's side of each session as fuzz_dock_session's records, and every
// NSOF stream that crossed the link, either way, as inputs of fuzz_nsof_unflatten.
// Usage: make_fuzz_seeds <folder>   (writes <folder>/dock_session and <folder>/nsof_unflatten)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dock_calls.h"
#include "fd_impl.h"
#include "newton_des.h"
#include "frames/heap.h"
#include "frames/nsof.h"
#include "session.h"
#include "settings.h"
#include "sim/memory_link.h"
#include "sim/simulator.h"

namespace {

// The desktop's end of a memory link, noting what crosses it: each device byte the desktop reads,
// with the number of whole packets the desktop had written by then, and every written byte.
class Recorder {
 public:
  explicit Recorder(sim::MemoryLink& link) : link_(link) {}

  static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
    auto* r = static_cast<Recorder*>(user);
    int32_t rc = sim::MemoryLink::ReadProc(buffer, count, r->link_.CallbackUser());
    int32_t got = rc == 0 ? count : rc > 0 ? rc : 0;
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    for (int32_t i = 0; i < got; ++i) r->read_.push_back({r->packets_, b[i]});
    return rc;
  }
  static int32_t DIL2_CALL Available(int32_t* count, void* user) {
    return sim::MemoryLink::AvailableProc(count, static_cast<Recorder*>(user)->link_.CallbackUser());
  }
  static int32_t DIL2_CALL Write(const void* buffer, int32_t count, void* user) {
    auto* r = static_cast<Recorder*>(user);
    if (count > 0) r->Count(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
    return sim::MemoryLink::WriteProc(buffer, count, r->link_.CallbackUser());
  }

  // The device's bytes as records of [packets to wait for][length, big-endian][bytes].
  std::vector<uint8_t> Records() const {
    std::vector<uint8_t> out;
    int released = 0;
    size_t at = 0;
    while (at < read_.size()) {
      const int after = read_[at].packets;
      size_t end = at;
      while (end < read_.size() && read_[end].packets == after && end - at < 0xFFFF) ++end;
      int wait = after - released;
      while (wait > 255) {  // a record of no bytes waits as long as a byte can say
        out.insert(out.end(), {255, 0, 0});
        wait -= 255;
      }
      out.push_back(static_cast<uint8_t>(wait));
      out.push_back(static_cast<uint8_t>((end - at) >> 8));
      out.push_back(static_cast<uint8_t>(end - at));
      for (size_t i = at; i < end; ++i) out.push_back(read_[i].byte);
      released = after;
      at = end;
    }
    return out;
  }
  std::vector<uint8_t> DeviceBytes() const {
    std::vector<uint8_t> out;
    for (const Read_& r : read_) out.push_back(r.byte);
    return out;
  }
  const std::vector<uint8_t>& written() const { return written_; }

 private:
  struct Read_ {
    int packets;
    uint8_t byte;
  };

  // Counts whole packets as the device would see them arrive (an indeterminate one at its header).
  void Count(const uint8_t* b, size_t n) {
    written_.insert(written_.end(), b, b + n);
    if (pending_ > 0) {
      pending_ -= std::min(pending_, n);
      if (pending_ == 0) ++packets_;
    } else if (n >= 16 && std::equal(b, b + 8, "newtdock")) {
      uint32_t len = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
      size_t whole = len == 0xFFFFFFFFu ? 0 : 16 + static_cast<size_t>(len) + ((4 - len % 4) % 4);
      if (n >= whole) {
        ++packets_;
      } else {
        pending_ = whole - n;
      }
    }
  }

  sim::MemoryLink& link_;
  std::vector<Read_> read_;
  std::vector<uint8_t> written_;
  int packets_ = 0;
  size_t pending_ = 0;
};

// Every complete NSOF stream found in `bytes`: from each version byte that starts one.
void CollectStreams(const std::vector<uint8_t>& bytes, std::set<std::vector<uint8_t>>* out) {
  frames::Heap heap;
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != 2) continue;
    frames::Ref root = frames::kNil;
    size_t consumed = 0;
    std::span<const uint8_t> rest(bytes.data() + at, bytes.size() - at);
    if (!frames::Unflatten(heap, rest, &root, &consumed).ok()) continue;
    (void)heap.Dispose(root);
    if (consumed > 3) {  // a lone immediate or nil is in every corpus already
      out->emplace(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + consumed));
      at += consumed - 1;
    }
  }
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

struct Run {
  const char* name;
  std::function<void(sim::SimulatorOptions&)> setup;
  const char* password;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "dock_session");
  std::filesystem::create_directories(root / "nsof_unflatten");
  fdimpl::RealStartup(0, 8);
  // libgcrypt is started here, before the simulator's thread and ours could both start it at once.
  if (!dilproto::CryptoReady()) return 1;
  dilproto::SetFixedChallenge(true, fuzzing::kDockChallenge);

  const Run runs[] = {
      {"sim_session", [](sim::SimulatorOptions& o) { o.content.entries = 12; o.content.card_entries = 3; }, ""},
      {"sim_many_entries", [](sim::SimulatorOptions& o) { o.content.entries = 40; }, ""},
      {"sim_old_device", [](sim::SimulatorOptions& o) { o.protocol = 9; }, ""},
      {"sim_wrong_password", [](sim::SimulatorOptions& o) { o.password = "Newton"; }, ""},
  };
  std::set<std::vector<uint8_t>> streams;
  for (const Run& run : runs) {
    sim::SimulatorOptions options;
    run.setup(options);
    sim::Simulator simulator(options);
    sim::MemoryLink link;
    link.SetCallbackTimeout(std::chrono::milliseconds(2000));
    std::thread device([&] { simulator.Serve(link.device()); });
    Recorder recorder(link);
    {
      dilproto::Session s({&Recorder::Read, &Recorder::Available, &Recorder::Write, &recorder});
      const int32_t opened = s.Open(run.password);
      std::printf("%s: handshake %d\n", run.name, static_cast<int>(opened));
      if (opened == 0) fuzzing::DockCalls(s);
      s.Close();
    }
    link.desktop().Close(sim::CloseMode::kEnd);
    simulator.Stop();
    device.join();
    WriteFile(root / "dock_session" / run.name, recorder.Records());
    CollectStreams(recorder.DeviceBytes(), &streams);
    CollectStreams(recorder.written(), &streams);
  }
  int i = 0;
  for (const std::vector<uint8_t>& stream : streams) {
    char name[32];
    std::snprintf(name, sizeof name, "sim_stream_%03d.nsof", i++);
    WriteFile(root / "nsof_unflatten" / name, stream);
  }
  std::printf("make_fuzz_seeds: %zu sessions, %zu streams\n", std::size(runs), streams.size());
  return 0;
}
