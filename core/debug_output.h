// Lines for the system debugger output (OutputDebugStringA), with their placeholders filled.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4);

namespace varnel {

// Writes `format` to the debugger output in one OutputDebugStringA call, each placeholder replaced
// by the next argument:
//   %d %i %ld %li   int32_t, signed decimal          %u %lu   uint32_t, unsigned decimal
//   %x %lx %X %lX   uint32_t, hexadecimal            %c       int (one byte)
//   %s              const char* (null writes "")      %%       a percent sign
// An optional width may stand after the percent sign, with a leading 0 for zero padding (%08lx).
// Every other byte, 0xA5 and the like included, is written as it is. "l" changes nothing: every
// integer argument is 32 bits. The line is cut at 4095 bytes. Never throws and never allocates.
void DebugOutput(const char* format, ...);

// Writes `text` unchanged (no placeholders).
void DebugOutputText(const char* text);

}  // namespace varnel
