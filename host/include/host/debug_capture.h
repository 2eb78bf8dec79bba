// What the process writes to the debugger output (OutputDebugStringA), for tests and tools.
//
// On Linux the plugins' OutputDebugStringA is the stand-in shared library, which records every
// text. On Windows the real OutputDebugStringA is used; a vectored exception handler installed by
// the first call of any function here sees each debug-print exception and records its text. Either
// way the records are the same: one text per OutputDebugStringA call, in order, process-wide.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

struct DebugMark {
  size_t index = 0;  // number of texts recorded before the mark
};

// A mark at the current end of the capture.
DebugMark DebugOutputMark();

// Every text written since the mark, one entry per OutputDebugStringA call.
std::vector<std::string> DebugTextsSince(DebugMark mark);

// The texts since the mark, joined.
std::string DebugOutputSince(DebugMark mark);

// The joined texts since the mark split at '\n' (the newline is not kept); a last piece without a
// newline is a line too, so "a\nb" gives {"a", "b"} and "a\n" gives {"a"}.
std::vector<std::string> DebugLinesSince(DebugMark mark);

// When on, each text is also written to standard error as it arrives.
void SetDebugEcho(bool on);

}  // namespace host
