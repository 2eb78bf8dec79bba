// Random bytes from the operating system's generator.
#pragma once

#include <cstddef>

namespace dilrandom {

// Fills `size` bytes at `out`; when the system call gives none, from std::random_device.
// The system generator is used rather than a crypto library's own pool: gathering such a pool on
// Windows walks every process's handles, which Wine's server does not survive under load.
void SystemRandomBytes(void* out, std::size_t size);

}  // namespace dilrandom
