// Where newton-sim gets the device's password: a prompt on the terminal, and the owner's attempts as lines of text.
#ifndef SIM_PASSWORD_INPUT_H
#define SIM_PASSWORD_INPUT_H

#include <string>
#include <vector>

namespace sim {

// Writes `prompt` to standard error and reads one line from standard input (its line end
// dropped); a terminal does not show what is typed. False when no line could be read.
bool AskPassword(const char* prompt, std::string* out);

// The lines of `text` ("\n" or "\r\n" between them; a last line end is optional); none for "".
std::vector<std::string> Lines(const std::string& text);

}  // namespace sim

#endif
