// OutputDebugStringA for plugin sources: the real one on Windows, the capturing stand-in elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#if defined(WIN32_DEBUG_OUTPUT_BUILD)
#define WIN32_DEBUG_OUTPUT_API __attribute__((visibility("default")))
#else
#define WIN32_DEBUG_OUTPUT_API
#endif

// Appends the text to the process's debugger-output capture (a null text counts as "").
extern "C" WIN32_DEBUG_OUTPUT_API void OutputDebugStringA(const char* text);
#endif
