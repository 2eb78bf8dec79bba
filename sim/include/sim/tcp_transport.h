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

}  // namespace sim

#endif
