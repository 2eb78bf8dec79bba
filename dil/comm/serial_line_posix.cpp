// The serial line over termios: raw 8N1 at the speed given, non-blocking reads bounded by poll.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "serial_line.h"
#include "socket.h"

namespace dilcomm {
namespace {

// Drives a terminal device with non-blocking calls and lets poll do the waiting. Open checks the
// speed against IsSerialSpeed first, so the default case here stands for 230400 alone. ReadSome
// waits and then takes what one read gives, while WriteAll writes first and waits only when the
// output is full. Both turn errno values into LineResult codes.
speed_t SpeedOf(int32_t baud) {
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

// Waits up to timeout_ms for events on fd. 1 ready, 0 time-out, -1 failure or hang-up.
int WaitFor(int fd, short events, int32_t timeout_ms) {
  // The deadline is fixed once, so a poll restarted after a signal waits for the remainder and not
  // the full time again.
  int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
    int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    // Tested before the hang-up case: when POLLIN and POLLHUP come together, the bytes still
    // buffered can be read first.
    if ((p.revents & events) != 0) return 1;
    return -1;  // POLLHUP, POLLERR or POLLNVAL without data
  }
}

}  // namespace

int32_t SerialLine::Open(const std::string& device, int32_t baud, std::unique_ptr<SerialLine>* out) {
  if (!IsSerialSpeed(baud)) return kDILErrBaud;
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kDILErrSerialPort;
  std::unique_ptr<SerialLine> line(new SerialLine());
  // From here the line owns the descriptor, and each early return below closes it through the
  // destructor.
  line->handle_ = fd;
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return kDILErrSerialPort;
  cfmakeraw(&t);
  // CSIZE is a mask of several bits, so it must be cleared before CS8 is set, or an old size could
  // mix in.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
  // the receiver on.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, SpeedOf(baud)) != 0 || cfsetospeed(&t, SpeedOf(baud)) != 0) return kDILErrBaud;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return kDILErrSerialPort;
  tcflush(fd, TCIOFLUSH);
  *out = std::move(line);
  return kDILErrNone;
}

SerialLine::~SerialLine() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

LineResult SerialLine::ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) {
  *got = 0;
  int fd = static_cast<int>(handle_);
  int w = WaitFor(fd, POLLIN, timeout_ms);
  if (w == 0) return LineResult::kTimeout;
  if (w < 0) return LineResult::kClosed;  // the device went away (a pseudo-terminal's other end closed)
  for (;;) {
    ssize_t n = read(fd, data, size);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return LineResult::kOk;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return LineResult::kTimeout;
    return n == 0 || errno == EIO ? LineResult::kClosed : LineResult::kFailed;
  }
}

LineResult SerialLine::WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) {
  int fd = static_cast<int>(handle_);
  int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The time left is worked out anew in each round, so partial writes do not extend the limit.
      // If the wait below times out, one more write is tried before kTimeout is returned.
      int64_t left = deadline - NowMs();
      if (left <= 0) return LineResult::kTimeout;
      int w = WaitFor(fd, POLLOUT, static_cast<int32_t>(left));
      if (w < 0) return LineResult::kClosed;
      continue;
    }
    return errno == EIO ? LineResult::kClosed : LineResult::kFailed;
  }
  return LineResult::kOk;
}

void SerialLine::DiscardInput() { tcflush(static_cast<int>(handle_), TCIFLUSH); }

}  // namespace dilcomm
