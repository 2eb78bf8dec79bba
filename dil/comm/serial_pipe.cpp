// Serial pipe states over one MNP link per call.
#include "serial_pipe.h"

#include <algorithm>

#include "socket.h"

namespace dilcomm {

// Runs calls one after another over a port that stays open, each call with its own MnpLink.
// StartListening makes the link, State or Accept moves it on to pending or connected, and Read,
// Write and BytesAvailable pass their results through Ended, which drops the link when the call is
// over. State has to be called for a request or a lost peer to be noticed between transfers. After
// a call has ended, StartListening begins the next.
int32_t SerialPipe::Create(int32_t port, int32_t baud, std::unique_ptr<SerialPipe>* out) {
  if (!IsSerialSpeed(baud)) return kDILErrBaud;
  if (port < 1) return kDILErrSerialPort;
  uint8_t window = 1;
  if (int32_t rc = MnpWindowSetting(&window); rc != kDILErrNone) return rc;
  std::unique_ptr<SerialPipe> pipe(new SerialPipe());
  int32_t rc = SerialLine::Open(SerialDeviceName(port), baud, &pipe->line_);
  if (rc != kDILErrNone) return rc;
  pipe->baud_ = baud;
  pipe->window_ = window;
  *out = std::move(pipe);
  return kDILErrNone;
}

int32_t SerialPipe::NotConnected() const {
  return state_ == kCDStateDisconnected ? kDILErrPeerClosed : kDILErrPipeState;
}

int32_t SerialPipe::StartListening() {
  if (state_ == kCDStateConnected) return kDILErrPipeState;
  if (state_ == kCDStateListening || state_ == kCDStatePending) return kDILErrNone;
  line_->DiscardInput();  // what an earlier call left on the line is not this call's
  // The delay set next grows with the window and shrinks with the speed: window 1 at 38400 baud
  // gives 2 * 600 * 10 * 1000 / 38400 = 312 ms, window 8 at 2400 baud gives 22500 ms.
  link_ = std::make_unique<MnpLink>(*line_, window_);
  // A window of full frames queued on the line, and one more, must fit in the retransmission time.
  link_->SetLineDelayMs(static_cast<int32_t>((window_ + 1) * 600 * 10 * 1000LL / baud_));
  state_ = kCDStateListening;
  return kDILErrNone;
}

int32_t SerialPipe::Ended(int32_t rc) {
  // Just these codes end the call. Others, such as a time-out, go back to the caller with the link
  // and the connected state kept.
  if (rc == kDILErrMnpDisconnected || rc == kDILErrMnpNoAck || rc == kDILErrPeerClosed ||
      rc == kDILErrSerialPort) {
    link_.reset();
    state_ = kCDStateDisconnected;
  }
  return rc;
}

int32_t SerialPipe::State() {
  if (state_ == kCDStateListening) {
    bool arrived = false;
    if (link_->PollRequest(&arrived) == kDILErrNone && arrived) state_ = kCDStatePending;
  } else if (state_ == kCDStateConnected) {
    size_t n = 0;
    Ended(link_->Available(&n));
  }
  return state_;
}

int32_t SerialPipe::Accept() {
  if (state_ != kCDStateListening && state_ != kCDStatePending) return kDILErrPipeState;
  int32_t rc = link_->Accept(NowMs() + timeout_ms_);
  if (rc == kDILErrNone) {
    state_ = kCDStateConnected;
    return rc;
  }
  // After a time-out the state and link stay as they were, so the caller can simply call Accept
  // again.
  if (rc != kDILErrTimeout) {
    // The call failed: listen for the next one on a clean link.
    state_ = kCDStateIdle;
    // The state had to become idle first: StartListening returns at once for a listening or
    // pending pipe and would keep the failed link.
    StartListening();
  }
  return rc;
}

int32_t SerialPipe::Read(void* buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kDILErrParam;
  if (state_ != kCDStateConnected) return NotConnected();
  return Ended(link_->Read(static_cast<uint8_t*>(buffer), static_cast<size_t>(count), NowMs() + timeout_ms_));
}

int32_t SerialPipe::Write(const void* buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) return kDILErrParam;
  if (state_ != kCDStateConnected) return NotConnected();
  return Ended(link_->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count),
                            NowMs() + timeout_ms_));
}

int32_t SerialPipe::BytesAvailable(int32_t* count) {
  if (count == nullptr) return kDILErrParam;
  *count = 0;
  if (state_ != kCDStateConnected) return NotConnected();
  size_t n = 0;
  int32_t rc = Ended(link_->Available(&n));
  *count = static_cast<int32_t>(std::min<size_t>(n, 0x7FFFFFFF));
  return rc;
}

int32_t SerialPipe::Flush() {
  // A write returns once the device has acknowledged it.
  return state_ == kCDStateConnected ? kDILErrNone : NotConnected();
}

int32_t SerialPipe::Idle() {
  State();
  return kDILErrNone;
}

int32_t SerialPipe::Disconnect() {
  if (link_) link_->Close(mnp::kReasonUser);
  link_.reset();
  // A pipe that never listened stays idle, so its reads give kDILErrPipeState; after a disconnect
  // they give kDILErrPeerClosed.
  if (state_ != kCDStateIdle) state_ = kCDStateDisconnected;
  return kDILErrNone;
}

}  // namespace dilcomm
