// Process-wide protocol settings: time-outs, the test-only fixed challenge and the default password.
#pragma once

#include <cstdint>
#include <string>

namespace dilproto {

constexpr const char* kPasswordVariable = "DIL2_PASSWORD";
constexpr int32_t kDefaultSessionTimeoutS = 30;
constexpr int32_t kMaxSessionTimeoutS = 3600;
constexpr int32_t kHelloWaits = 10;  // 'helo's from the device stretch a wait to this many waits at most
constexpr int32_t kPasswordVerdictWaitMs = 100;  // how long a refusal of our 'pass' may take
constexpr int32_t kRemoveExtensionWaitMs = 500;  // how long an answer to 'rpex' may take

struct Challenge {
  bool fixed = false;
  uint64_t value = 0;
};

// Snapshots of the settings; each setter takes effect for the next packet read. A session's own
// time-out, wait and 'helo' interval follow from them (Session::TimeoutMs and the rest).
int32_t SessionTimeoutS();
int32_t PacketDeadlineMs();  // 0: none set (a session waits its time-out)
int32_t HelloAfterMs();      // 0: none set (half the session's time-out)
Challenge FixedChallenge();

int32_t SetSessionTimeoutS(int32_t seconds);  // 0: the default
int32_t SetPacketDeadlineMs(int32_t ms);      // 0: none
int32_t SetHelloAfterMs(int32_t ms);          // 0: none
void SetFixedChallenge(bool fixed, uint64_t value);

// The password to use when the caller gave an empty one: the override, else the environment
// variable, else empty. The caller wipes the copy it gets.
std::string DefaultPassword();
void SetDefaultPassword(const char* utf8);  // null: back to the environment variable

}  // namespace dilproto
