// An in-memory duplex connection with two ends, and transfer callbacks for a desktop's end.
#ifndef SIM_MEMORY_LINK_H
#define SIM_MEMORY_LINK_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "sim/transport.h"

namespace sim {

struct LinkState;

// Bytes written at one end are read at the other, in order. Each end may be used by its own
// thread; closing one end wakes the other. The link owns both ends; they stay valid while it lives.
class MemoryLink {
 public:
  MemoryLink();
  ~MemoryLink();
  MemoryLink(const MemoryLink&) = delete;
  MemoryLink& operator=(const MemoryLink&) = delete;

  Transport& device();   // the end the simulated Newton serves on
  Transport& desktop();  // the end a desktop reads and writes

  // Total bytes written so far at each end (a transcript length for cut and stall tests).
  uint64_t BytesFromDevice() const;
  uint64_t BytesFromDesktop() const;

  // Transfer callbacks over the desktop end, in the shape of DIL2's protocol-session transfer
  // callbacks; pass CallbackUser() as their user data. Read waits at most CallbackTimeout() for
  // the whole count; Available gives kTransferClosed once the device's end has closed or reset
  // and nothing is left to read. Results: 0, kTransferTimeout or kTransferClosed.
  static int32_t ReadProc(void* buffer, int32_t count, void* user);
  static int32_t AvailableProc(int32_t* count, void* user);
  static int32_t WriteProc(const void* buffer, int32_t count, void* user);
  void* CallbackUser();
  void SetCallbackTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds CallbackTimeout() const;

  static constexpr int32_t kTransferTimeout = -98301;  // DIL2's time-out code
  static constexpr int32_t kTransferClosed = -98302;   // DIL2's peer-closed code

 private:
  class End;
  std::shared_ptr<LinkState> state_;
  std::unique_ptr<End> device_;
  std::unique_ptr<End> desktop_;
};

}  // namespace sim

#endif
