// Reading the stand-in's debugger-output capture (builds without Windows; the host runtime uses it).
#pragma once

#include <stddef.h>

#include "debug_output.h"

#if !defined(_WIN32)
extern "C" {
// Number of texts written so far, one per OutputDebugStringA call.
WIN32_DEBUG_OUTPUT_API size_t DebugOutputCount(void);
// The text of call `index` (0-based) and its length; null when index >= DebugOutputCount().
// The text stays valid for the life of the process.
WIN32_DEBUG_OUTPUT_API const char* DebugOutputText(size_t index, size_t* length);
// When non-zero, each text is also written to standard error as it arrives.
WIN32_DEBUG_OUTPUT_API void DebugOutputSetEcho(int on);
}
#endif
