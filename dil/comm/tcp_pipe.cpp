// TCP pipe states, accepting with the first-byte check, refusing second callers, and reads and
// writes bounded by the time-out, on the plain stream or through the MNP link.
#include "tcp_pipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dil2.h"

namespace dilcomm {
namespace {

constexpr uint8_t kMnpSyn = 0x16;     // MNP frames start with SYN DLE STX
constexpr size_t kReadChunk = 64 * 1024;
constexpr int32_t kRefuseSliceMs = SocketLine::kSliceMs;  // a second caller waits at most this long
// How often the listener is looked at for callers to refuse: a look costs a system call, and a
// session makes several for each request.
constexpr int64_t kRefuseEveryMs = 10;

int32_t CodeOf(SockResult r) {
  switch (r) {
    case SockResult::kOk: return kDILErrNone;
    case SockResult::kTimeout: return kDILErrTimeout;
    case SockResult::kPeerClosed: return kDILErrPeerClosed;
    case SockResult::kFailed: break;
  }
  return kDILErrSocket;
}

}  // namespace

int32_t TcpPipe::Create(int32_t port, std::unique_ptr<TcpPipe>* out) {
  if (port < 0 || port > 65535) return kDILErrPort;
  uint8_t window = 1;
  if (int32_t rc = MnpWindowSetting(&window); rc != kDILErrNone) return rc;
  const char* env = std::getenv(kListenAddressVariable);
  std::string address = env != nullptr ? env : "";
  std::unique_ptr<TcpPipe> pipe(new TcpPipe());
  SockResult r = Socket::Bind(address, static_cast<uint16_t>(port), &pipe->listener_);
  if (r != SockResult::kOk) {
    if (!address.empty()) {
      // Tell a bad setting apart from a port that is taken.
      Socket probe;
      if (Socket::Bind(address, 0, &probe) != SockResult::kOk) return kDILErrAddress;
    }
    return kDILErrPort;
  }
  // Listening at once makes a port that another socket holds fail here, not later.
  if (pipe->listener_.Listen() != SockResult::kOk) return kDILErrPort;
  pipe->port_ = pipe->listener_.LocalPort();
  pipe->mnp_window_ = window;
  pipe->state_ = kCDStateIdle;
  *out = std::move(pipe);
  return kDILErrNone;
}

int32_t TcpPipe::StartListening() {
  if (state_ == kCDStateConnected) return kDILErrPipeState;
  if (state_ == kCDStateListening || state_ == kCDStatePending) return kDILErrNone;
  state_ = pending_.valid() ? kCDStatePending : kCDStateListening;
  return kDILErrNone;
}

void TcpPipe::RefuseCallers() {
  if (state_ != kCDStatePending && state_ != kCDStateConnected) return;
  int64_t now = NowMs();
  if (now < next_refusal_ms_) return;
  next_refusal_ms_ = now + kRefuseEveryMs;
  for (int i = 0; i < 16; ++i) {
    Socket caller;
    if (listener_.Accept(0, &caller) != SockResult::kOk) return;
    caller.Close();  // the device tells its owner the desktop is busy
  }
}

void TcpPipe::DropLink() {
  link_.reset();
  line_.reset();
}

int32_t TcpPipe::LinkEnded(int32_t rc) {
  if (rc == kDILErrPeerClosed || rc == kDILErrMnpDisconnected || rc == kDILErrMnpNoAck ||
      rc == kDILErrSocket) {
    Lost();
  }
  return rc;
}

void TcpPipe::PollListener() {
  if (state_ != kCDStateListening) return;
  Socket s;
  if (listener_.Accept(0, &s) == SockResult::kOk) {
    pending_ = std::move(s);
    state_ = kCDStatePending;
  }
}

bool TcpPipe::PeerGone() {
  if (rhead_ < rbuf_.size()) return false;
  if (conn_.WaitReadable(0) != SockResult::kOk) return false;
  uint8_t b = 0;
  SockResult r = conn_.PeekByte(&b);
  return r == SockResult::kPeerClosed || r == SockResult::kFailed;
}

int32_t TcpPipe::Lost() {
  DropLink();
  conn_.Close();
  rbuf_.clear();
  rhead_ = 0;
  readable_ = false;
  state_ = kCDStateDisconnected;
  return kDILErrPeerClosed;
}

int32_t TcpPipe::NotConnected() const {
  return state_ == kCDStateDisconnected ? kDILErrPeerClosed : kDILErrPipeState;
}

int32_t TcpPipe::State() {
  if (state_ == kCDStateListening) PollListener();
  RefuseCallers();
  if (state_ == kCDStateConnected) {
    if (link_) {
      size_t n = 0;
      LinkEnded(link_->Available(&n));
    } else if (PeerGone()) {
      Lost();
    }
  }
  return state_;
}

int32_t TcpPipe::Accept() {
  PollListener();
  int64_t deadline = NowMs() + timeout_ms_;
  if (state_ == kCDStateListening) {
    Socket s;
    SockResult r = listener_.Accept(timeout_ms_, &s);
    if (r != SockResult::kOk) return CodeOf(r);
    pending_ = std::move(s);
    state_ = kCDStatePending;
  }
  if (state_ != kCDStatePending) return kDILErrPipeState;
  // The device speaks first; its first byte tells a plain Dock stream from MNP frames.
  SockResult r = SockResult::kTimeout;
  while (r == SockResult::kTimeout) {
    int64_t left = deadline - NowMs();
    r = pending_.WaitReadable(static_cast<int32_t>(std::clamp<int64_t>(left, 0, kRefuseSliceMs)));
    RefuseCallers();
    if (r == SockResult::kTimeout && left <= 0) return kDILErrTimeout;  // still pending
  }
  if (r != SockResult::kOk) return CodeOf(r);
  uint8_t first = 0;
  r = pending_.PeekByte(&first);
  if (r != SockResult::kOk) {
    pending_.Close();
    state_ = kCDStateListening;
    return CodeOf(r);
  }
  conn_ = std::move(pending_);
  readable_ = false;
  rbuf_.clear();
  rhead_ = 0;
  state_ = kCDStateConnected;
  if (first == kMnpSyn) {
    line_ = std::make_unique<SocketLine>(conn_, [this] { RefuseCallers(); });
    link_ = std::make_unique<MnpLink>(*line_, mnp_window_);
    int32_t rc = link_->Accept(deadline);
    if (rc != kDILErrNone) {
      DropLink();
      conn_.Close();
      state_ = kCDStateListening;
      return rc;
    }
  }
  return kDILErrNone;
}

int32_t TcpPipe::Read(void* buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kDILErrParam;
  if (state_ != kCDStateConnected) return NotConnected();
  readable_ = false;
  size_t want = static_cast<size_t>(count);
  if (link_) {
    int64_t deadline = NowMs() + timeout_ms_;
    return LinkEnded(link_->Read(static_cast<uint8_t*>(buffer), want, deadline));
  }
  if (rhead_ == rbuf_.size() && want > 0) {
    // Nothing held back: what the socket has goes straight to the caller, without a wait.
    size_t got = 0;
    SockResult r = conn_.ReadSome(static_cast<uint8_t*>(buffer), want, &got);
    if (r == SockResult::kPeerClosed) return Lost();
    if (r != SockResult::kOk) return kDILErrSocket;
    if (got == want) return kDILErrNone;
    rbuf_.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + got);
    rhead_ = 0;
  }
  int64_t deadline = NowMs() + timeout_ms_;
  while (rbuf_.size() - rhead_ < want) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return kDILErrTimeout;  // what came stays buffered for the next read
    SockResult r = conn_.WaitReadable(static_cast<int32_t>(std::min<int64_t>(left, kRefuseSliceMs)));
    RefuseCallers();
    if (r == SockResult::kTimeout) continue;
    if (r != SockResult::kOk) return kDILErrSocket;
    if (rhead_ > 0) {
      rbuf_.erase(rbuf_.begin(), rbuf_.begin() + static_cast<std::ptrdiff_t>(rhead_));
      rhead_ = 0;
    }
    size_t old = rbuf_.size();
    size_t room = std::max(want - old, std::min(kReadChunk, conn_.Pending()));
    rbuf_.resize(old + room);
    size_t got = 0;
    r = conn_.ReadSome(rbuf_.data() + old, room, &got);
    rbuf_.resize(old + got);
    if (r == SockResult::kPeerClosed) return Lost();
    if (r != SockResult::kOk) return kDILErrSocket;
  }
  if (want > 0) std::memcpy(buffer, rbuf_.data() + rhead_, want);
  rhead_ += want;
  if (rhead_ == rbuf_.size()) {
    rbuf_.clear();
    rhead_ = 0;
  }
  return kDILErrNone;
}

int32_t TcpPipe::Write(const void* buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kDILErrParam;
  if (state_ != kCDStateConnected) return NotConnected();
  RefuseCallers();
  if (link_) {
    return LinkEnded(link_->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count),
                                  NowMs() + timeout_ms_));
  }
  SockResult r = conn_.WriteAll(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count),
                                timeout_ms_);
  if (r == SockResult::kPeerClosed) return Lost();
  return CodeOf(r);
}

int32_t TcpPipe::BytesAvailable(int32_t* count) {
  if (count == nullptr) return kDILErrParam;
  *count = 0;
  if (state_ != kCDStateConnected) return NotConnected();
  RefuseCallers();
  if (link_) {
    size_t ready = 0;
    int32_t rc = LinkEnded(link_->Available(&ready));
    *count = static_cast<int32_t>(std::min<size_t>(ready, 0x7FFFFFFF));
    return rc;
  }
  size_t n = rbuf_.size() - rhead_;
  bool readable = readable_;
  readable_ = false;
  if (n > 0) {
    n += conn_.Pending();
  } else if (readable || conn_.WaitReadable(0) == SockResult::kOk) {
    // While a session waits the answer is mostly "nothing", which that one look gives.
    n = conn_.Pending();
    if (n == 0 && PeerGone()) return Lost();
  }
  *count = static_cast<int32_t>(std::min<size_t>(n, 0x7FFFFFFF));
  return kDILErrNone;
}

int32_t TcpPipe::WaitReadable(int32_t ms) {
  if (state_ != kCDStateConnected) return NotConnected();
  if (link_) return kDILErrNotAvailable;
  if (rhead_ < rbuf_.size()) return kDILErrNone;
  SockResult r = conn_.WaitReadable(ms);
  readable_ = r == SockResult::kOk;
  return CodeOf(r);
}

int32_t TcpPipe::Flush() {
  // Writes leave at once (no delay on the socket), so there is nothing to push.
  return state_ == kCDStateConnected ? kDILErrNone : NotConnected();
}

int32_t TcpPipe::Idle() {
  State();
  return kDILErrNone;
}

int32_t TcpPipe::Disconnect() {
  if (link_) link_->Close(mnp::kReasonUser);
  DropLink();
  conn_.Close();
  pending_.Close();
  rbuf_.clear();
  rhead_ = 0;
  if (state_ != kCDStateIdle) state_ = kCDStateDisconnected;
  return kDILErrNone;
}

}  // namespace dilcomm
