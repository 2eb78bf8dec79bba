// Finds where one NSOF stream ends, reading it byte by byte without building its objects.
#ifndef SIM_DOCK_NSOF_EXTENT_H
#define SIM_DOCK_NSOF_EXTENT_H

#include <cstdint>
#include <functional>

namespace sim::dock {

enum class ExtentResult { kOk, kEnded, kMalformed };

// `next` hands over the stream's bytes one at a time (false when none is left); the scan stops
// on the last byte of the stream. Lengths, counts, depth and object numbers are bounded as the
// frame reader bounds them, so a hostile stream cannot make the scan run on without limit.
ExtentResult ScanNsofStream(const std::function<bool(uint8_t*)>& next);

}  // namespace sim::dock

#endif
