// Debugger-output lines: each placeholder filled, every other byte written as it is.
#include "core/debug_output.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "host/debug_capture.h"

// Runs each write under the debug capture and compares the exact text it left, covering ordinary
// placeholders, edge values and percent signs that begin no placeholder.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// Takes a callable so that the mark is set before the write happens.
std::string Written(const std::function<void()>& write) {
  host::DebugMark mark = host::DebugOutputMark();
  write();
  std::vector<std::string> texts = host::DebugTextsSince(mark);
  // A line must arrive as one text; a line sent in pieces would show up as a larger count.
  EXPECT_EQ(texts.size(), 1u);
  return texts.empty() ? std::string() : texts[0];
}

TEST(DebugOutput, PlaceholdersAreFilled) {
  struct Case {
    std::function<void()> write;
    std::string expected;
  };
  // INT32_MIN has no positive int32_t counterpart, -5 in width 4 gains two spaces, and an unknown
  // or cut-off placeholder comes out as typed.
  const Case cases[] = {
      {[] { DebugOutput("obj %d created (total: %d)\n", 7, 3); }, "obj 7 created (total: 3)\n"},
      {[] { DebugOutput("\n### Error %d ###\n", -98606); }, "\n### Error -98606 ###\n"},
      {[] { DebugOutput("%ld|%d", INT32_MIN, INT32_MAX); }, "-2147483648|2147483647"},
      {[] { DebugOutput("CD_StartListening error: %ld\n", -28); }, "CD_StartListening error: -28\n"},
      {[] { DebugOutput(" \xA5\xA5\xA5 Read error: %ld!\n", -98301); }, " \xA5\xA5\xA5 Read error: -98301!\n"},
      {[] { DebugOutput("CTB (%s)", "Serial Tool"); }, "CTB (Serial Tool)"},
      {[] { DebugOutput("[%s]", static_cast<const char*>(nullptr)); }, "[]"},
      {[] { DebugOutput("%lx %X %u", 0xDEADBEEFu, 0xABu, 4000000000u); }, "deadbeef AB 4000000000"},
      {[] { DebugOutput("%08lx|%4d|%-", 0x1Fu, -5); }, "0000001f|  -5|%-"},
      {[] { DebugOutput("100%% %c", 'x'); }, "100% x"},
      {[] { DebugOutput("ends in %"); }, "ends in %"},
      {[] { DebugOutputText("%d stays"); }, "%d stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.expected);
}

TEST(DebugOutput, LongLineIsCutInsideItsBuffer) {
  std::string text(10000, 'a');
  // The text alone overfills the buffer, so the 5 is dropped too and 4095 characters remain.
  std::string written = Written([&] { DebugOutput("%s%d", text.c_str(), 5); });
  EXPECT_EQ(written, std::string(4095, 'a'));
}

}  // namespace
}  // namespace varnel
