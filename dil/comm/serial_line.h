// A serial port as a byte line: 8 data bits, no parity, 1 stop bit, no flow control; termios on
// POSIX systems, the COM API on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "byte_line.h"

namespace dilcomm {

// The speeds a serial pipe takes (bits per second).
bool IsSerialSpeed(int32_t baud);

// The device of serial port n: the setting DIL2_SERIAL_<n>, else /dev/ttyS<n-1> (COMn on Windows).
std::string SerialDeviceName(int32_t port);

class SerialLine : public ByteLine {
 public:
  // Opens and sets up the device at baud. 0, kDILErrSerialPort or kDILErrBaud.
  static int32_t Open(const std::string& device, int32_t baud, std::unique_ptr<SerialLine>* out);
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) override;
  LineResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) override;
  void DiscardInput() override;
  int32_t FailureCode() const override { return kDILErrSerialPort; }

 private:
  SerialLine() = default;
  intptr_t handle_ = -1;          // a file descriptor, or a Windows HANDLE
  [[maybe_unused]] int32_t write_timeout_ = -1;  // the COM write time-out set last (Windows)
};

}  // namespace dilcomm
