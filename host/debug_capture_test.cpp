// Tests of the debugger-output capture: the same texts and lines on Linux and under Wine.
#include <gtest/gtest.h>

#include "debug_output.h"
#include "test_plugin_fixture.h"

namespace {

class DebugCaptureTest : public TestPluginHost {};

TEST_F(DebugCaptureTest, PluginTextsSinceAMark) {
  host::Ref g = host().make("Gadget");
  host().call(g, "Say(text as String)", "before\n");
  host::DebugMark mark = host().debugMark();
  host().call(g, "Say(text as String)", "one\ntwo");
  host().call(g, "Say(text as String)", " and more\n");
  host().call(g, "Say(text as String)", "");
  EXPECT_EQ(host().debugTextsSince(mark), (std::vector<std::string>{"one\ntwo", " and more\n", ""}));
  EXPECT_EQ(host().debugOutputSince(mark), "one\ntwo and more\n");
  EXPECT_EQ(host().debugLinesSince(mark), (std::vector<std::string>{"one", "two and more"}));
}

TEST(DebugCapture, LinesOfWhatTheProgramWritesItself) {
  struct Case {
    std::vector<const char*> texts;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\nb"}, {"a", "b"}},
      {{"a\n"}, {"a"}},
      {{"\n"}, {""}},
      {{"\n\nx"}, {"", "", "x"}},
      {{"pa", "rt", "\n", "next\n"}, {"part", "next"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    host::DebugMark mark = host::DebugOutputMark();
    for (const char* t : c.texts) OutputDebugStringA(t);
    EXPECT_EQ(host::DebugLinesSince(mark), c.lines);
    EXPECT_EQ(host::DebugTextsSince(mark).size(), c.texts.size());
  }
}

TEST(DebugCapture, EchoToStandardErrorOnlyWhileTheHostAsks) {
  {
    host::Options options;
    options.echo_debug_output = true;
    host::Host host(options);
    host::DebugMark mark = host.debugMark();
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("echoed\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "echoed\n");
    EXPECT_EQ(host.debugOutputSince(mark), "echoed\n");  // captured as well
  }
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("quiet\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the echo ended with its Host
}

}  // namespace
