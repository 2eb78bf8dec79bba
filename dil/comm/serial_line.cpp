// Serial port names and speeds, shared by the POSIX and Windows serial lines.
#include "serial_line.h"

#include <cstdlib>

namespace dilcomm {

bool IsSerialSpeed(int32_t baud) {
  static const int32_t kSpeeds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  for (int32_t s : kSpeeds) {
    if (s == baud) return true;
  }
  return false;
}

std::string SerialDeviceName(int32_t port) {
  std::string variable = "DIL2_SERIAL_" + std::to_string(port);
  const char* set = std::getenv(variable.c_str());
  if (set != nullptr && *set != '\0') return set;
#ifdef _WIN32
  return "COM" + std::to_string(port);
#else
  return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

}  // namespace dilcomm
