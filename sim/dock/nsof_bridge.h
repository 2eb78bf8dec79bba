// The device's objects in and out of NSOF, through the frame library.
#ifndef SIM_DOCK_NSOF_BRIDGE_H
#define SIM_DOCK_NSOF_BRIDGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim::dock {

// Decodes the NSOF stream at the start of [data, data + size) into *out; *used (when given)
// is where the stream ended. The device's error for a malformed stream, a cyclic object (its
// objects are trees) or one that would expand beyond the device's limits.
DeviceResult DecodeNsof(const uint8_t* data, size_t size, Value* out, size_t* used = nullptr);

// One complete NSOF stream for `value`, appended to *out; false if the frame library fails.
bool EncodeNsof(const Value& value, std::vector<uint8_t>* out);

}  // namespace sim::dock

#endif
