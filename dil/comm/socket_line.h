// A byte line over a connected socket, for MNP inside TCP.
#pragma once

#include <functional>

#include "byte_line.h"
#include "socket.h"

namespace dilcomm {

class SocketLine : public ByteLine {
 public:
  // between_waits runs at least every kSliceMs while a read waits (the pipe refuses callers).
  static constexpr int32_t kSliceMs = 200;
  SocketLine(Socket& socket, std::function<void()> between_waits)
      : socket_(socket), between_waits_(std::move(between_waits)) {}

  LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) override;
  LineResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) override;

 private:
  Socket& socket_;
  std::function<void()> between_waits_;
};

}  // namespace dilcomm
