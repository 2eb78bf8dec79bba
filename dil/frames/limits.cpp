// The stream limits in force, which tests may lower.
#include "frames/limits.h"

#include <atomic>

namespace frames {

namespace {

// Holds two independent process-wide limits; relaxed order is enough because neither value
// publishes other data.
std::atomic<uint32_t> g_stream_bytes{kMaxStreamBytes};
std::atomic<size_t> g_decoded_bytes{kMaxDecodedBytes};

}  // namespace

// A Decoder copies both limits when built, so a later change leaves a running read alone.
uint32_t StreamByteLimit() { return g_stream_bytes.load(std::memory_order_relaxed); }
size_t DecodedByteLimit() { return g_decoded_bytes.load(std::memory_order_relaxed); }

void SetStreamByteLimit(uint32_t bytes) {
  g_stream_bytes.store(bytes == 0 ? kMaxStreamBytes : bytes, std::memory_order_relaxed);
}

// The value outlasts its caller, so a test must pass 0 afterwards.
void SetDecodedByteLimit(size_t bytes) {
  g_decoded_bytes.store(bytes == 0 ? kMaxDecodedBytes : bytes, std::memory_order_relaxed);
}

}  // namespace frames
