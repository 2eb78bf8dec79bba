// The in-memory duplex link: two one-way byte queues guarded by one mutex.
#include "sim/memory_link.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace sim {

namespace {

// Joins a device and a desktop inside one process by two byte queues, so that what one end writes
// the other reads. Each End shares the state and picks its incoming and outgoing queue by member
// pointer. Writes and closes change that state under the mutex, then signal the one condition
// variable that Read waits on. The static callbacks are a C-style view of the desktop end: they
// turn the user pointer back into the link and the statuses into result codes.
struct Direction {
  std::deque<uint8_t> bytes;
  bool writer_closed = false;  // no more bytes will come; the reader drains what is queued
  bool reader_closed = false;  // writes fail
  bool reset = false;          // both sides fail at once, queued bytes are lost
  uint64_t written = 0;
};

}  // namespace

struct LinkState {
  std::mutex mutex;
  std::condition_variable changed;
  Direction to_desktop;
  Direction to_device;
  std::chrono::milliseconds callback_timeout{5000};
};

class MemoryLink::End final : public Transport {
 public:
  // One class serves both ends because the queues are passed in. The two ends must hold them
  // crossed; an end given the same member twice would read back its own writes.
  End(std::shared_ptr<LinkState> state, Direction LinkState::*in, Direction LinkState::*out)
      : state_(std::move(state)), in_(in), out_(out) {}

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    if (size == 0) return {IoStatus::kOk, 0};
    std::unique_lock<std::mutex> lock(state_->mutex);
    Direction& in = (*state_).*in_;
    auto ready = [&] { return in.reset || !in.bytes.empty() || in.writer_closed || in.reader_closed; };
    // wait_for tests ready before it sleeps and again when time runs out, so queued bytes are
    // returned even with a zero timeout.
    if (!state_->changed.wait_for(lock, timeout, ready)) return {IoStatus::kTimeout, 0};
    if (in.reset) return {IoStatus::kReset, 0};
    // Past the wait, an empty queue means the writer has closed. Bytes sent before an orderly end
    // are therefore handed out first, while a reset, tested above, wins over them.
    if (in.reader_closed || in.bytes.empty()) return {IoStatus::kClosed, 0};
    size_t n = std::min(size, in.bytes.size());
    std::copy_n(in.bytes.begin(), n, data);
    // What did not fit stays queued: with 5 bytes waiting and size 3, the next Read gets the other
    // 2.
    in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return {IoStatus::kOk, n};
  }

  IoStatus Write(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Direction& out = (*state_).*out_;
    if (out.reset) return IoStatus::kReset;
    if (out.writer_closed || out.reader_closed) return IoStatus::kClosed;
    out.bytes.insert(out.bytes.end(), data, data + size);
    out.written += size;
    // Readers of both directions wait on the same variable, so notify_one could wake the wrong
    // one.
    state_->changed.notify_all();
    return IoStatus::kOk;
  }

  void Close(CloseMode mode) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Direction& in = (*state_).*in_;
    Direction& out = (*state_).*out_;
    if (mode == CloseMode::kReset) {
      in.reset = out.reset = true;
      in.bytes.clear();
      out.bytes.clear();
    }
    // Bytes this end has sent stay queued for the peer to drain; those waiting for this end are
    // dropped. The peer's next Write finds reader_closed and fails.
    out.writer_closed = true;
    in.reader_closed = true;
    in.bytes.clear();
    state_->changed.notify_all();
  }

  // Looks at the outgoing queue, whose reader_closed is set by the peer's Close. This end's own
  // kEnd close does not count, but a reset from either side does.
  bool PeerGone() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Direction& out = (*state_).*out_;
    return out.reset || out.reader_closed;
  }

  // Bytes queued for this end; kClosed or kReset once none are left and none will come.
  IoStatus Available(size_t* count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Direction& in = (*state_).*in_;
    *count = in.bytes.size();
    if (in.reset) return IoStatus::kReset;
    if (*count == 0 && (in.writer_closed || in.reader_closed)) return IoStatus::kClosed;
    return IoStatus::kOk;
  }

  LinkState& state() { return *state_; }

 private:
  std::shared_ptr<LinkState> state_;
  Direction LinkState::*in_;
  Direction LinkState::*out_;
};

// Members are initialised in the order of their declaration, so state_ has to be declared before
// the two ends that share it.
MemoryLink::MemoryLink()
    : state_(std::make_shared<LinkState>()),
      device_(std::make_unique<End>(state_, &LinkState::to_device, &LinkState::to_desktop)),
      desktop_(std::make_unique<End>(state_, &LinkState::to_desktop, &LinkState::to_device)) {}

MemoryLink::~MemoryLink() {
  device_->Close(CloseMode::kEnd);
  desktop_->Close(CloseMode::kEnd);
}

Transport& MemoryLink::device() { return *device_; }
Transport& MemoryLink::desktop() { return *desktop_; }

// Counts the bytes Write accepted, whether or not they were read; a reset does not take them back.
uint64_t MemoryLink::BytesFromDevice() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->to_desktop.written;
}

uint64_t MemoryLink::BytesFromDesktop() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->to_device.written;
}

void* MemoryLink::CallbackUser() { return this; }

void MemoryLink::SetCallbackTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callback_timeout = timeout;
}

std::chrono::milliseconds MemoryLink::CallbackTimeout() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->callback_timeout;
}

// All or nothing in its result: 0 means that count bytes were stored. The time limit is read once
// and covers the whole transfer, so bytes that trickle in do not extend it.
int32_t MemoryLink::ReadProc(void* buffer, int32_t count, void* user) {
  if (count < 0 || (count > 0 && buffer == nullptr) || user == nullptr) return -50;
  auto* link = static_cast<MemoryLink*>(user);
  auto deadline = std::chrono::steady_clock::now() + link->CallbackTimeout();
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < static_cast<size_t>(count)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return kTransferTimeout;
    IoResult r = link->desktop_->Read(out + done, static_cast<size_t>(count) - done, left);
    if (r.status == IoStatus::kTimeout) return kTransferTimeout;
    if (r.status != IoStatus::kOk) return kTransferClosed;
    done += r.count;
  }
  return 0;
}

// On failure the count is set to 0. Bytes left from before an orderly end still give success, so a
// polling caller can drain them before it sees kTransferClosed.
int32_t MemoryLink::AvailableProc(int32_t* count, void* user) {
  if (count == nullptr || user == nullptr) return -50;
  auto* link = static_cast<MemoryLink*>(user);
  size_t n = 0;
  IoStatus s = link->desktop_->Available(&n);
  *count = s == IoStatus::kOk ? static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)) : 0;
  return s == IoStatus::kOk ? 0 : kTransferClosed;
}

int32_t MemoryLink::WriteProc(const void* buffer, int32_t count, void* user) {
  if (user == nullptr) return -50;
  // Answered before the link is looked at, so it succeeds on a closed link too.
  if (count < 0) return 0;  // a flush: nothing is buffered
  if (count > 0 && buffer == nullptr) return -50;
  auto* link = static_cast<MemoryLink*>(user);
  IoStatus s = link->desktop_->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
  return s == IoStatus::kOk ? 0 : kTransferClosed;
}

const char* IoStatusName(IoStatus status) {
  switch (status) {
    case IoStatus::kOk: return "ok";
    case IoStatus::kTimeout: return "timed out";
    case IoStatus::kClosed: return "closed";
    case IoStatus::kReset: return "reset";
    case IoStatus::kError: return "error";
  }
  return "?";
}

}  // namespace sim
