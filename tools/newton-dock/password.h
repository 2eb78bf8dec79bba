// The password typed at the terminal without echo, held in a buffer of its own that is wiped
// when it goes, and handed to the library for one session (never through the environment, whose
// copies the C library keeps).
#pragma once

#include <cstddef>
#include <string>

namespace dock {

class Secret {
 public:
  static constexpr size_t kMaxBytes = 255;  // a Newton password is short; more typed is refused

  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const char* c_str() const { return text_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool Add(char c);  // false when it is full
  void Wipe();

 private:
  char text_[kMaxBytes + 1] = {};
  size_t size_ = 0;
};

// Shows `prompt` on the terminal and reads one line without echo into `out`. Throws Failure
// (usage) when there is no terminal to read from, or the line is longer than Secret holds.
void PromptPassword(const std::string& prompt, Secret* out);

// Whether the environment gives the library a password.
bool PasswordInEnvironment();

// Hands `password` to the library for the sessions made until it is taken back with nullptr,
// which wipes the library's copy.
void LendLibraryPassword(const char* password);

}  // namespace dock
