// --timeout is the session's time-out: the wait for each answer, and what 'stim' tells the Newton.
#include <algorithm>
#include <mutex>

#include "dock_fixture.h"
#include "sim/tcp_transport.h"

namespace dock {
namespace {

using namespace std::chrono_literals;

// The device's end of the connection, keeping what the desktop sent.
class Recording final : public sim::Transport {
 public:
  explicit Recording(sim::Transport& inner) : inner_(inner) {}
  sim::IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    sim::IoResult r = inner_.Read(data, size, timeout);
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.status == sim::IoStatus::kOk) got_.insert(got_.end(), data, data + r.count);
    return r;
  }
  sim::IoStatus Write(const uint8_t* data, size_t size) override { return inner_.Write(data, size); }
  void Close(sim::CloseMode mode) override { inner_.Close(mode); }
  bool PeerGone() override { return inner_.PeerGone(); }

  // The seconds of the desktop's 'stim', or -1 when it sent none.
  int64_t Stim() {
    std::lock_guard<std::mutex> lock(mutex_);
    static const char kHead[] = "newtdockstim\0\0\0\4";
    auto at = std::search(got_.begin(), got_.end(), kHead, kHead + 16);
    if (got_.end() - at < 20) return -1;
    const uint8_t* d = &*at + 16;
    return (int64_t{d[0]} << 24) | (int64_t{d[1]} << 16) | (int64_t{d[2]} << 8) | d[3];
  }

 private:
  sim::Transport& inner_;
  std::mutex mutex_;
  std::vector<uint8_t> got_;
};

class TimeoutTest : public DockTest {
 protected:
  // Runs newton-dock with `args` while the device calls in once; the seconds its 'stim' carried.
  int64_t StimOf(std::vector<std::string> args, Result* r) {
    uint16_t port = FreePort();
    args.insert(args.end(), {"--port", std::to_string(port), "--wait", "30"});
    int64_t stim = -1;
    std::thread device([&] {
      std::unique_ptr<sim::Transport> tcp;
      for (auto until = std::chrono::steady_clock::now() + 30s; !tcp && std::chrono::steady_clock::now() < until;) {
        tcp = sim::ConnectTcp("127.0.0.1", port, 1000ms);
        if (!tcp) std::this_thread::sleep_for(20ms);
      }
      if (!tcp) return;
      Recording recording(*tcp);
      this->device().Serve(recording);
      stim = recording.Stim();
      tcp->Close(sim::CloseMode::kEnd);
    });
    *r = Offline(args);
    device.join();
    return stim;
  }
};

TEST_F(TimeoutTest, TheNewtonIsToldTheTimeOut) {
  Result r;
  EXPECT_EQ(StimOf({"info", "--timeout", "7"}, &r), 7);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StimOf({"info"}, &r), 30);  // the library's own
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace dock
