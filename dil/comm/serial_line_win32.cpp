// The serial line over the COM API: 8N1 at the speed given, reads bounded by the time-out given.
#include <windows.h>

#include <algorithm>

#include "serial_line.h"
#include "socket.h"

namespace dilcomm {
namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

int32_t SerialLine::Open(const std::string& device, int32_t baud, std::unique_ptr<SerialLine>* out) {
  if (!IsSerialSpeed(baud)) return kDILErrBaud;
  // COM10 and above are reached only through the device namespace; it works for COM1..9 too.
  std::string path = device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kDILErrSerialPort;
  std::unique_ptr<SerialLine> line(new SerialLine());
  line->handle_ = reinterpret_cast<intptr_t>(h);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return kDILErrSerialPort;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) return kDILErrBaud;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once with what is there
  t.WriteTotalTimeoutConstant = 1000;
  if (!SetCommTimeouts(h, &t)) return kDILErrSerialPort;
  line->write_timeout_ = 1000;
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  *out = std::move(line);
  return kDILErrNone;
}

SerialLine::~SerialLine() {
  if (handle_ != -1) CloseHandle(H(handle_));
}

LineResult SerialLine::ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) {
  *got = 0;
  int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 16));
  for (;;) {
    // The port's read time-outs make ReadFile return at once with what is there (set in Open);
    // waiting is done here, since time-outs that wait for a first byte are not honoured alike
    // by every COM driver.
    DWORD n = 0;
    if (!ReadFile(H(handle_), data, want, &n, nullptr)) return LineResult::kFailed;
    if (n > 0) {
      *got = n;
      return LineResult::kOk;
    }
    if (NowMs() >= deadline) return LineResult::kTimeout;
    Sleep(1);
  }
}

LineResult SerialLine::WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) {
  int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  while (size > 0) {
    int32_t left = static_cast<int32_t>(std::max<int64_t>(1, deadline - NowMs()));
    if (left != write_timeout_) {
      COMMTIMEOUTS t{};
      GetCommTimeouts(H(handle_), &t);
      t.WriteTotalTimeoutMultiplier = 0;
      t.WriteTotalTimeoutConstant = static_cast<DWORD>(left);
      if (!SetCommTimeouts(H(handle_), &t)) return LineResult::kFailed;
      write_timeout_ = left;
    }
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 16));
    if (!WriteFile(H(handle_), data, chunk, &n, nullptr)) return LineResult::kFailed;
    data += n;
    size -= n;
    if (n == 0 && NowMs() >= deadline) return LineResult::kTimeout;
  }
  return LineResult::kOk;
}

void SerialLine::DiscardInput() { PurgeComm(H(handle_), PURGE_RXCLEAR); }

}  // namespace dilcomm
