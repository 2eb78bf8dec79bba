// The password prompt (echo off on a terminal) and the list of the owner's attempts.
#include "password_input.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <termios.h>
#  include <unistd.h>
#endif

namespace sim {
namespace {

// Turns the terminal's echo off for its lifetime, when standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
#if defined(_WIN32)
    handle_ = GetStdHandle(STD_INPUT_HANDLE);
    if (handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode_)) {
      on_ = SetConsoleMode(handle_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
#else
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      on_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!on_) return;
#if defined(_WIN32)
    SetConsoleMode(handle_, mode_);
#else
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
    std::fputc('\n', stderr);  // the line end the terminal did not show
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool on_ = false;
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD mode_ = 0;
#else
  termios saved_{};
#endif
};

}  // namespace

bool AskPassword(const char* prompt, std::string* out) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  EchoOff quiet;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *out = std::move(line);
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace sim
