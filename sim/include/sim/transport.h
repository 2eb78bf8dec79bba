// A byte stream between the simulated Newton and a desktop: the seam for TCP, memory links and faults.
#ifndef SIM_TRANSPORT_H
#define SIM_TRANSPORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

enum class IoStatus {
  kOk,
  kTimeout,  // nothing arrived within the time allowed
  kClosed,   // the other end ended the stream (or this end was closed)
  kReset,    // the connection was aborted
  kError,    // the system refused the operation
};

struct IoResult {
  IoStatus status = IoStatus::kOk;
  size_t count = 0;  // bytes moved; more than 0 exactly when status is kOk
};

enum class CloseMode {
  kEnd,    // the peer sees an orderly end of stream after the bytes already written
  kReset,  // the peer sees an aborted connection; bytes in flight may be lost
};

// One end of a connection. Read and Write may be called from one thread while Close is called
// from another; Close wakes a blocked Read.
class Transport {
 public:
  virtual ~Transport() = default;
  // Reads between 1 and `size` bytes, waiting at most `timeout` for the first of them.
  virtual IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) = 0;
  // Writes all `size` bytes, or reports why it could not; a partial write counts as a failure.
  virtual IoStatus Write(const uint8_t* data, size_t size) = 0;
  // Ends the connection; later reads and writes report kClosed. Safe to call more than once.
  virtual void Close(CloseMode mode) = 0;
  // True once the other end is known to have closed or reset the connection (without reading).
  virtual bool PeerGone() { return false; }
};

const char* IoStatusName(IoStatus status);

}  // namespace sim

#endif
