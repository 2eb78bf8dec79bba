// The password typed at the terminal without echo, handed to the library through its setting.
#pragma once

#include <string>

namespace dock {

// Shows `prompt` on the terminal and reads one line without echo. Throws Failure (usage) when
// there is no terminal to read from.
std::string PromptPassword(const std::string& prompt);

// Whether the environment gives the library a password.
bool PasswordInEnvironment();

// Puts `password` in this process's environment for the library (DIL2_PASSWORD); an empty
// text removes it.
void SetLibraryPassword(const std::string& password);

}  // namespace dock
