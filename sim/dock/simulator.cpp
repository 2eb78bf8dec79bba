// The simulator: its device, its information record, and one Serve per connection.
#include "sim/simulator.h"

#include "dock/session.h"
#include "transport/mnp_link.h"

namespace sim {

namespace {

// Builds the device and its information record once, then serves connections one at a time, either
// directly over the transport or through an MNP link that is opened first. Serve blocks until its
// session ends, and Stop may be called from another thread meanwhile. The two share stopped_ and
// the active link pointer, which transport_mutex_ guards. Nothing here clears stopped_, so a
// stopped simulator refuses later connections.
NewtonInfoWords DefaultInfo(const SimulatorOptions& o, int32_t internal_signature) {
  NewtonInfoWords i;
  if (o.protocol >= 10) {
    // A MessagePad 2100 with Newton OS 2.1.
    const uint32_t w[18] = {0x0052A3F1, 0x01000000, 0x10003000, 0x00020002, 0x00008000, 0x003ED000,
                            480,        320,        0,          1,          0,          100,
                            100,        4,          3,          0x0000A5F0, 0x19990615, 10};
    std::copy(w, w + 18, i.words);
  } else {
    // An original MessagePad with Newton OS 1.3.
    const uint32_t w[14] = {0x00218C07, 0x01000000, 0x10001000, 0x00010003, 0x00008000, 0x00100000, 336,
                            240,        0,          1,          0,          85,         85,         1};
    std::copy(w, w + 14, i.words);
  }
  // Must follow the copy, which puts a 0 in this word. Both tables have it at the same place.
  i.words[10] = static_cast<uint32_t>(internal_signature);
  return i;
}

}  // namespace

const char* SessionEndName(SessionEnd end) {
  switch (end) {
    case SessionEnd::kDisconnected: return "disconnected";
    case SessionEnd::kOwnerDisconnected: return "the owner disconnected";
    case SessionEnd::kLinkClosed: return "link closed";
    case SessionEnd::kStopped: return "stopped";
    case SessionEnd::kIdle: return "idle too long";
    case SessionEnd::kHandshakeFailed: return "handshake failed";
    case SessionEnd::kProtocolError: return "protocol error";
    case SessionEnd::kLinkRefused: return "MNP link not opened";
  }
  return "?";
}

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)), device_(options_.content) {
  Store* internal = device_.DefaultStore();
  // A device without stores gets signature 0.
  info_ = DefaultInfo(options_, internal ? internal->signature : 0);
}

Simulator::~Simulator() { Stop(); }

SessionEnd Simulator::Serve(Transport& transport) {
  // Held for the whole session, so a second connection waits here. stopped_ is tested after the
  // wait because Stop may have come during it.
  std::lock_guard<std::mutex> serving(serve_mutex_);
  if (stopped_) return SessionEnd::kStopped;
  if (!options_.mnp.enabled) {
    DockSession session(*this, transport);
    return session.Run();
  }
  MnpLink link(transport, options_.mnp, options_.faults, options_.log);
  {
    std::lock_guard<std::mutex> lock(transport_mutex_);
    active_link_ = &link;
  }
  // Stop may have run before the link was registered and so found nothing to cancel. Testing again
  // after registering closes that gap; a later Stop finds the pointer.
  if (stopped_) link.Cancel();
  SessionEnd end = SessionEnd::kStopped;
  switch (link.Open()) {
    case MnpLink::Opened::kOpen: {
      DockSession session(*this, link);
      end = session.Run();
      break;
    }
    case MnpLink::Opened::kRefused:
    case MnpLink::Opened::kNoAnswer: end = SessionEnd::kLinkRefused; break;
    case MnpLink::Opened::kLineClosed: end = SessionEnd::kLinkClosed; break;
    case MnpLink::Opened::kCancelled: end = SessionEnd::kStopped; break;
  }
  {
    // The pointer goes under the lock before `link` is destroyed, so Stop cannot cancel a link
    // that no longer exists.
    std::lock_guard<std::mutex> lock(transport_mutex_);
    active_link_ = nullptr;
  }
  link.Close(CloseMode::kReset);  // the session has sent its LD already when it ended in order
  if (options_.log) {
    MnpLink::Stats s = link.stats();
    options_.log("mnp: frames sent " + std::to_string(s.frames_sent) + ", received " +
                 std::to_string(s.frames_received) + ", bad " + std::to_string(s.bad_frames) + ", resent " +
                 std::to_string(s.retransmissions));
  }
  // A cancelled link can look like a closed or refused one, so a stop overrides the session's own
  // result.
  return stopped_ ? SessionEnd::kStopped : end;
}

void Simulator::Stop() {
  // Set before the lock is taken, as the second test in Serve relies on it.
  stopped_ = true;
  std::lock_guard<std::mutex> lock(transport_mutex_);
  if (active_) static_cast<FaultyTransport*>(active_)->Cancel();
  if (active_link_) active_link_->Cancel();
}

std::vector<BrowseOutcome> Simulator::browse_outcomes() const {
  std::lock_guard<std::mutex> lock(browse_mutex_);
  return browse_outcomes_;
}

// `f` must not call WithDevice again, since the mutex is not recursive.
void Simulator::WithDevice(const std::function<void(Device&)>& f) {
  std::lock_guard<std::mutex> lock(device_mutex_);
  f(device_);
}

}  // namespace sim
