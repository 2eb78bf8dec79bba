// The simulated Newton's serial line: a serial port or a pseudo-terminal, 8N1 at a given speed.
#ifndef SIM_SERIAL_TRANSPORT_H
#define SIM_SERIAL_TRANSPORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "sim/transport.h"

namespace sim {

// True for the speeds a line may be set to: 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400.
bool SerialSpeedSupported(uint32_t baud);

// Opens `device` (a path such as /dev/ttyUSB0 or a pseudo-terminal's, or COMn on Windows) in raw
// 8N1 at `baud`. Null on failure, with the reason in *error when given. The line is not an
// orderly stream: Close releases the port and the other end sees nothing of it.
std::unique_ptr<Transport> OpenSerial(const std::string& device, uint32_t baud, std::string* error = nullptr);

#if !defined(_WIN32)
// The same over a descriptor already open (a pseudo-terminal's master end, in tests), which the
// transport then owns; it is set raw. Null, with the descriptor closed, on failure.
std::unique_ptr<Transport> AdoptSerial(int fd, std::string* error = nullptr);
#endif

}  // namespace sim

#endif
