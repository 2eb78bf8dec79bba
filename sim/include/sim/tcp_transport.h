// The simulated Newton's TCP connection: it calls in to a desktop that listens.
#ifndef SIM_TCP_TRANSPORT_H
#define SIM_TCP_TRANSPORT_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/transport.h"

namespace sim {

// Connects to host:port (a name or a numeric address) within `timeout`. Null on failure, with
// the reason in *error when given.
std::unique_ptr<Transport> ConnectTcp(const std::string& host, uint16_t port,
                                      std::chrono::milliseconds timeout, std::string* error = nullptr);

// The desktop's end, for tests: a listener on a free loopback port that takes one call at a time.
class TcpListener {
 public:
  // Null when no port could be had, with the reason in *error when given.
  static std::unique_ptr<TcpListener> OpenLoopback(std::string* error = nullptr);
  virtual ~TcpListener() = default;
  virtual uint16_t port() const = 0;
  // The next caller's connection, or null when none came within `timeout`.
  virtual std::unique_ptr<Transport> Accept(std::chrono::milliseconds timeout) = 0;
};

}  // namespace sim

#endif
