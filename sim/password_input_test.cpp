// The owner's attempts as lines, and the password prompt read from a stream that is no terminal.
#include "password_input.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace sim {
namespace {

TEST(PasswordInput, AttemptsOnePerLine) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"Newton", {"Newton"}},
      {"wrong\nNewton", {"wrong", "Newton"}},
      {"wrong\r\nNewton\r\n", {"wrong", "Newton"}},
      {"\nNewton", {"", "Newton"}},  // an owner who enters nothing first
      {"a b,c;d\n", {"a b,c;d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text;
}

TEST(PasswordInput, PromptReadsOneLine) {
  std::istringstream typed("s3cret pass\r\nnext line\n");
  std::streambuf* saved = std::cin.rdbuf(typed.rdbuf());
  std::string password;
  ::testing::internal::CaptureStderr();
  bool ok = AskPassword("Password: ", &password);
  std::string shown = ::testing::internal::GetCapturedStderr();
  std::string empty;
  bool more = AskPassword("", &empty);
  bool none = AskPassword("", &empty);
  std::cin.rdbuf(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(password, "s3cret pass");
  EXPECT_EQ(shown, "Password: ");  // the prompt, never what was typed
  EXPECT_TRUE(more);
  EXPECT_FALSE(none);  // the stream has ended
}

}  // namespace
}  // namespace sim
