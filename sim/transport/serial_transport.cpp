// Serial lines through termios (POSIX) or the COM API (Windows), raw 8N1.
#include "sim/serial_transport.h"

#include <algorithm>
#include <mutex>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <termios.h>
#  include <unistd.h>
#  include <cerrno>
#  include <cstring>
#endif

namespace sim {

namespace {

// Opens a serial device, sets it to raw bytes and wraps it as a Transport, with one implementation
// for Windows and one for POSIX. OpenSerial checks the speed against this table, opens and
// configures the port, then passes the handle to a transport object that owns it from there; a
// failure on the way closes the handle and returns null with a reason. Reads wait in slices of
// about 50 ms and check closed_ between them, so Close can end them from another thread. The POSIX
// half can also adopt an open descriptor.
constexpr uint32_t kSpeeds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

}  // namespace

bool SerialSpeedSupported(uint32_t baud) {
  return std::find(std::begin(kSpeeds), std::end(kSpeeds), baud) != std::end(kSpeeds);
}

#if defined(_WIN32)

namespace {

class ComTransport final : public Transport {
 public:
  explicit ComTransport(HANDLE h) : handle_(h) {}
  ~ComTransport() override { Close(CloseMode::kEnd); }

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    if (size == 0) return {IoStatus::kOk, 0};
    // ReadFile waits at most the total time-out set below per call; slices keep Close prompt.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (closed()) return {IoStatus::kClosed, 0};
      DWORD got = 0;
      // Success with got at 0 means the slice ran out, not the end of the line. The deadline is
      // tested after it, so a zero timeout still makes one attempt.
      if (!ReadFile(handle_, data, static_cast<DWORD>(std::min<size_t>(size, 4096)), &got, nullptr))
        return {IoStatus::kError, 0};
      if (got > 0) return {IoStatus::kOk, got};
      if (std::chrono::steady_clock::now() >= deadline) return {IoStatus::kTimeout, 0};
    }
  }

  IoStatus Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      if (closed()) return IoStatus::kClosed;
      DWORD put = 0;
      if (!WriteFile(handle_, data, static_cast<DWORD>(std::min<size_t>(size, 4096)), &put, nullptr))
        return IoStatus::kError;
      // WriteFile may take less than it was offered, so the rest goes round again.
      data += put;
      size -= put;
    }
    return IoStatus::kOk;
  }

  void Close(CloseMode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor calls Close again; without this test the handle would be closed twice.
    if (closed_) return;
    closed_ = true;
    CloseHandle(handle_);
  }

 private:
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  HANDLE handle_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Transport> OpenSerial(const std::string& device, uint32_t baud, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Transport> {
    if (error) *error = why;
    return nullptr;
  };
  if (!SerialSpeedSupported(baud)) return fail("unsupported speed " + std::to_string(baud));
  // The device prefix is needed for ports above COM9: COM12 becomes \\.\COM12. A name that already
  // has it is left alone.
  std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  // Share mode 0 keeps the port exclusive while it is open.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + device);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  // This pair of MAXDWORD values with a constant makes ReadFile return at once when bytes are
  // there and otherwise wait up to 50 ms for the first one.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 50;
  timeouts.WriteTotalTimeoutConstant = 5000;
  // Starts from the port's present settings, so fields not assigned below keep their values.
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // Flow control is off in both directions, so XON and XOFF bytes pass as data; DTR and RTS are
    // simply held on.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    ok = SetCommState(h, &dcb) && SetCommTimeouts(h, &timeouts);
  }
  if (!ok) {
    // No transport owns the handle yet, so it has to be closed here.
    CloseHandle(h);
    return fail("cannot set up " + device);
  }
  return std::make_unique<ComTransport>(h);
}

#else

namespace {

// 230400 is reached through the default, as would be a speed added to kSpeeds without a case here.
// Callers check the speed first, and SetRaw skips this for 0.
speed_t SpeedCode(uint32_t baud) {
  switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B230400;
  }
}

// Close just sets a flag; the descriptor stays open until the destructor, so its number cannot be
// reused under a Read or Write in progress. The object must outlive those calls.
class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(int fd) : fd_(fd) {}
  ~SerialTransport() override {
    Close(CloseMode::kEnd);
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    if (size == 0) return {IoStatus::kOk, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (closed()) return {IoStatus::kClosed, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{};
      p.fd = fd_;
      p.events = POLLIN;
      // A timeout of 120 ms polls for about 50, 50 and 20 ms, then once with 0. A zero timeout
      // still polls once and so picks up waiting bytes.
      int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50)));
      // An interrupted poll is no error; it falls through to the time check.
      if (r < 0 && errno != EINTR) return {IoStatus::kError, 0};
      if (r > 0) {
        ssize_t n = ::read(fd_, data, std::min<size_t>(size, 4096));
        if (n > 0) return {IoStatus::kOk, static_cast<size_t>(n)};
        // Readiness can be gone by the time of the read, so this goes back to polling.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A pseudo-terminal whose other end is not open reads as EIO; so does a port whose
        // adapter went away. Both are treated as an ended line.
        return {IoStatus::kClosed, 0};
      }
      if (left.count() <= 0) return {IoStatus::kTimeout, 0};
    }
  }

  // Has no time limit: it lasts until the system has taken all bytes, the line is closed or an
  // error comes. kOk does not mean the bytes have left the port.
  IoStatus Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      if (closed()) return IoStatus::kClosed;
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The output buffer is full. Waiting for room in 50 ms slices avoids a busy loop and lets
        // closed() be seen.
        if (errno == EAGAIN) {
          pollfd p{};
          p.fd = fd_;
          p.events = POLLOUT;
          ::poll(&p, 1, 50);
          continue;
        }
        return IoStatus::kError;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return IoStatus::kOk;
  }

  void Close(CloseMode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

 private:
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  int fd_;
  std::mutex mutex_;
  bool closed_ = false;
};

// Sets raw 8N1. A baud of 0 keeps the speed the descriptor already has, as AdoptSerial needs.
bool SetRaw(int fd, uint32_t baud, std::string* why) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  cfmakeraw(&t);
  // CSIZE is a mask of several bits, so it must be cleared before CS8 is put in.
  t.c_cflag &= static_cast<tcflag_t>(~(CSTOPB | PARENB | CRTSCTS | CSIZE));
  // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
  // the receiver on.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // With software flow control on, the bytes 0x11 and 0x13 would be swallowed instead of
  // delivered.
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
  // With both at 0 a read returns at once with what is there; the waiting is done by poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (baud != 0) {
    cfsetispeed(&t, SpeedCode(baud));
    cfsetospeed(&t, SpeedCode(baud));
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Transport> OpenSerial(const std::string& device, uint32_t baud, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Transport> {
    if (error) *error = why;
    return nullptr;
  };
  if (!SerialSpeedSupported(baud)) return fail("unsupported speed " + std::to_string(baud));
  // O_NONBLOCK keeps open from waiting for a carrier and stays set for Read and Write. O_NOCTTY
  // keeps the port from becoming the controlling terminal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + device + ": " + std::strerror(errno));
  std::string why;
  if (!SetRaw(fd, baud, &why)) {
    ::close(fd);
    return fail("cannot set up " + device + ": " + why);
  }
  return std::make_unique<SerialTransport>(fd);
}

// Takes over fd whatever the outcome: on failure it is closed here, so the caller must not close
// it again.
std::unique_ptr<Transport> AdoptSerial(int fd, std::string* error) {
  std::string why;
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || !SetRaw(fd, 0, &why)) {
    // An empty why means fcntl failed, so errno holds the reason. It is read before close, which
    // may change it.
    if (error) *error = why.empty() ? std::string(std::strerror(errno)) : why;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SerialTransport>(fd);
}

#endif

}  // namespace sim
