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
// Written directly where EncodeNsofDirect can, otherwise through a frame heap.
bool EncodeNsof(const Value& value, std::vector<uint8_t>* out);

// The two ways EncodeNsof writes. The direct one gives the frame library's bytes without a heap
// for what the device keeps (trees of plain values within small limits) and appends nothing,
// giving false, for anything else: raw immediates, frames with two slots of one name, invalid
// names, great sizes or depths. Through the heap is the frame library's own writer.
bool EncodeNsofDirect(const Value& value, std::vector<uint8_t>* out);
bool EncodeNsofThroughHeap(const Value& value, std::vector<uint8_t>* out);

}  // namespace sim::dock

#endif
