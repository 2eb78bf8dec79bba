// newton-dock's failures: sentences with the code after them, and the exit status each kind gives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dock {

// Exit statuses.
enum Exit : int { kOk = 0, kDataError = 1, kUsage = 2, kConnection = 3, kInterrupted = 130 };

// A failure that ends the command: `what()` is the sentence shown, `exit` the status.
class Failure : public std::runtime_error {
 public:
  Failure(int exit_status, const std::string& sentence) : std::runtime_error(sentence), exit(exit_status) {}
  int exit;
};

// What a code means, in words: our library's codes and the Newton's own; "" when unknown.
std::string CodeMeaning(int32_t code);

// True for the codes that only the Newton gives (they reach us through the library's -98606).
bool IsDeviceCode(int32_t code);

// True for the codes that mean the link to the device is gone (transfer failures, closed sessions).
bool IsLinkCode(int32_t code);

// "<doing> failed: the Newton refused: bad password (-28022, -98606)" or
// "<doing> failed: the connection timed out (-98301)". `doing` names the operation.
std::string Describe(const std::string& doing, int32_t code);

// A failed operation of a session: a device or data error.
Failure DeviceFailure(const std::string& doing, int32_t code);

}  // namespace dock
