// A serial pipe: MNP over a serial port. Listening until the device's LR arrives, then a device
// waiting; Accept answers it.
#pragma once

#include <cstdint>
#include <memory>

#include "mnp_link.h"
#include "pipe.h"
#include "serial_line.h"

namespace dilcomm {

class SerialPipe : public Pipe {
 public:
  // Opens serial port `port` (1 and up; see SerialDeviceName) at baud, with the MNP window of its
  // setting (kMnpWindowVariable). 0, kDILErrSerialPort, kDILErrBaud or kDILErrMnpWindow.
  static int32_t Create(int32_t port, int32_t baud, std::unique_ptr<SerialPipe>* out);

  int32_t StartListening() override;
  int32_t State() override;
  // Waits up to the time-out for the device's LR, answers it and takes its LA.
  int32_t Accept() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t BytesAvailable(int32_t* count) override;
  int32_t Flush() override;
  int32_t Idle() override;
  // Sends LD when the link is up; the port stays open for the next call.
  int32_t Disconnect() override;

 private:
  SerialPipe() = default;
  int32_t Ended(int32_t rc);
  int32_t NotConnected() const;

  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<MnpLink> link_;
  int32_t state_ = kCDStateIdle;
  int32_t baud_ = 0;
  uint8_t window_ = 1;  // offered in the answer to each link request
};

}  // namespace dilcomm
