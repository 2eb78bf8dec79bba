// Process-wide protocol settings: time-outs, the test-only fixed challenge and the default password.
#pragma once

#include <cstdint>
#include <string>

namespace dilproto {

constexpr const char* kPasswordVariable = "DIL2_PASSWORD";
constexpr int32_t kDefaultSessionTimeoutS = 30;
constexpr int32_t kMaxSessionTimeoutS = 3600;
constexpr int32_t kHelloAfterMs = 30000;        // default idle time after which PD_Idle sends 'helo'
constexpr int32_t kPasswordVerdictWaitMs = 100;  // how long a refusal of our 'pass' may take
constexpr int32_t kRemoveExtensionWaitMs = 500;  // how long an answer to 'rpex' may take

struct Challenge {
  bool fixed = false;
  uint64_t value = 0;
};

// Snapshots of the settings; each setter takes effect for the next packet read.
int32_t SessionTimeoutS();
int32_t PacketDeadlineMs();
int32_t HelloAfterMs();
Challenge FixedChallenge();

int32_t SetSessionTimeoutS(int32_t seconds);
int32_t SetPacketDeadlineMs(int32_t ms);
int32_t SetHelloAfterMs(int32_t ms);  // 0: the default
void SetFixedChallenge(bool fixed, uint64_t value);

// The password to use when the caller gave an empty one: the override, else the environment
// variable, else empty. The caller wipes the copy it gets.
std::string DefaultPassword();
void SetDefaultPassword(const char* utf8);  // null: back to the environment variable

}  // namespace dilproto
