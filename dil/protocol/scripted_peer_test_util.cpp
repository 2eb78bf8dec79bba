// The scripted TCP device: reads whole packets (skipping a package's bytes as they stream in) and
// writes its canned answers, timing the delay it keeps before each.
#include "scripted_peer_test_util.h"

#include <chrono>
#include <algorithm>
#include <cstring>

#include "scripted_device_test_util.h"

namespace dilproto::testing {
namespace {

constexpr size_t kHeader = 16;
constexpr auto kAwake = std::chrono::microseconds(500);

uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t CommandOf(const char (&s)[5]) { return U32(reinterpret_cast<const uint8_t*>(s)); }

}  // namespace

ScriptedPeer::ScriptedPeer(uint16_t port, PeerOptions options) : options_(std::move(options)) {
  dilcomm::SocketSystemStart();
  dilcomm::Socket::Connect("127.0.0.1", port, 5000, &socket_);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
  socket_.Close();
  dilcomm::SocketSystemStop();
}

bool ScriptedPeer::Put(const char* command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = Pkt(command);
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return socket_.WriteAll(out.data(), out.size(), 5000) == dilcomm::SockResult::kOk;
}

bool ScriptedPeer::Answer(uint32_t command) {
  if (options_.delay_us > 0) {
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(options_.delay_us));
    auto waited = std::chrono::steady_clock::now() - start;
    waited_us_ += std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
  }
  ++answered_;  // counted before the answer leaves, so the desktop never sees it first
  bool ok = true;
  if (command == CommandOf("qury")) {
    position_ = 0;
    ok = Put("ldta", {0, 0, 0, 1});
  } else if (command == CommandOf("crsr") || command == CommandOf("next")) {
    bool more = options_.entries == 0 || position_ < options_.entries;
    if (more) ++position_;
    ok = Put("entr", more ? options_.entry_nsof : std::vector<uint8_t>());
  } else {
    ok = Put("dres", {0, 0, 0, 0});
  }
  return ok;
}

void ScriptedPeer::Serve() {
  std::vector<Segment> handshake = HandshakeScript();
  size_t released = 0;
  int packets = 0;
  std::vector<uint8_t> in;  // bytes of the packet being read
  uint64_t skip = 0;        // bytes of a long packet still to come, dropped as they arrive
  uint32_t skipped_command = 0;
  std::vector<uint8_t> buf(64 * 1024);
  while (!stop_) {
    while (released < handshake.size() && handshake[released].after <= packets) {
      const std::vector<uint8_t>& b = handshake[released++].bytes;
      if (socket_.WriteAll(b.data(), b.size(), 5000) != dilcomm::SockResult::kOk) return;
    }
    // Like a device that is awake between requests, it looks for the next one for a while before
    // it sleeps, so that its own wake-up is not counted as the desktop's time.
    dilcomm::SockResult r = dilcomm::SockResult::kTimeout;
    for (auto until = std::chrono::steady_clock::now() + kAwake;
         r == dilcomm::SockResult::kTimeout && std::chrono::steady_clock::now() < until;) {
      r = socket_.WaitReadable(0);
    }
    if (r == dilcomm::SockResult::kTimeout) r = socket_.WaitReadable(20);
    if (r == dilcomm::SockResult::kTimeout) continue;
    size_t got = 0;
    if (r != dilcomm::SockResult::kOk || socket_.ReadSome(buf.data(), buf.size(), &got) != dilcomm::SockResult::kOk ||
        got == 0) {
      return;
    }
    size_t at = 0;
    while (at < got) {
      if (skip > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(skip, got - at));
        skip -= n;
        at += n;
        if (skip == 0 && !Answer(skipped_command)) return;
        continue;
      }
      in.push_back(buf[at++]);
      if (in.size() < kHeader) continue;
      uint32_t length = U32(in.data() + 12);
      uint64_t whole = kHeader + uint64_t{length} + (4 - length % 4) % 4;
      uint32_t command = U32(in.data() + 8);
      if (in.size() == kHeader && whole > 4096) {  // a package: its bytes are not kept
        skip = whole - kHeader;
        skipped_command = command;
        in.clear();
        ++packets;
        continue;
      }
      if (in.size() < whole) continue;
      in.clear();
      ++packets;
      if (packets <= kHandshakePackets) continue;  // the handshake answers by count, above
      if (command == CommandOf("disc")) return;
      if (!Answer(command)) return;
    }
  }
}

}  // namespace dilproto::testing
