// The NewtonScript global functions and root methods the simulated Newton can run.
#ifndef SIM_DEVICE_FUNCTIONS_H
#define SIM_DEVICE_FUNCTIONS_H

#include <string>

#include "sim/device.h"

namespace sim {

// Runs the named global function on `args` (an array). kUndefinedGlobalFunction for a name the
// device does not know; the function's own errors for wrong arguments.
DeviceResult CallGlobalFunction(Device& device, const std::string& name, const Value& args, Value* result);
// Runs a method of the root view. kUndefinedMethod for a name the root does not have.
DeviceResult CallRootMethod(Device& device, const std::string& name, const Value& args, Value* result);

}  // namespace sim

#endif
