// Storage of the protocol settings, guarded for use from several threads.
#include "settings.h"

#include <cstdlib>
#include <mutex>

#include "dil2.h"
#include "newton_des.h"

namespace dilproto {
namespace {

// One mutex covers all the fields, so a reader gets both halves of the challenge, or the password
// and its flag, from the same setting.
struct Store {
  std::mutex mutex;
  int32_t timeout_s = kDefaultSessionTimeoutS;
  int32_t deadline_ms = 0;     // 0: none
  int32_t hello_after_ms = 0;  // 0: none
  Challenge challenge;
  // Tells an override of "" from no override at all: the first still hides the environment
  // variable.
  bool password_set = false;
  std::string password;
};

void WipeString(std::string* s) {
  // Wiping has to precede clear(), which sets the size to 0 and would leave nothing to measure the
  // old text by.
  if (!s->empty()) Wipe(s->data(), s->size());
  s->clear();
}

// Made when the library is loaded; wiped and freed when it is unloaded. A call that comes after the
// unload clean-up (a host's own clean-up at process exit) gets fresh defaults.
Store* g_store = new Store();

struct StoreReaper {
  ~StoreReaper() {
    if (g_store != nullptr) WipeString(&g_store->password);
    delete g_store;
    g_store = nullptr;
  }
} g_store_reaper;

Store& S() {
  if (g_store == nullptr) g_store = new Store();
  return *g_store;
}

}  // namespace

int32_t SessionTimeoutS() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().timeout_s;
}

int32_t PacketDeadlineMs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().deadline_ms;
}

int32_t HelloAfterMs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().hello_after_ms;
}

Challenge FixedChallenge() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().challenge;
}

// 0 is stored as 30, so SessionTimeoutS() never returns 0. 3600 is accepted; 3601 is refused and
// the earlier value stays.
int32_t SetSessionTimeoutS(int32_t seconds) {
  if (seconds < 0 || seconds > kMaxSessionTimeoutS) return kDILErrParam;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().timeout_s = seconds == 0 ? kDefaultSessionTimeoutS : seconds;
  return kDILErrNone;
}

int32_t SetPacketDeadlineMs(int32_t ms) {
  if (ms < 0) return kDILErrParam;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().deadline_ms = ms;
  return kDILErrNone;
}

int32_t SetHelloAfterMs(int32_t ms) {
  if (ms < 0) return kDILErrParam;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().hello_after_ms = ms;
  return kDILErrNone;
}

void SetFixedChallenge(bool fixed, uint64_t value) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().challenge.fixed = fixed;
  S().challenge.value = fixed ? value : 0;
}

std::string DefaultPassword() {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().password_set) return S().password;
  // Read afresh on each call, so a change to the variable counts from the next one.
  const char* env = std::getenv(kPasswordVariable);
  return env != nullptr ? std::string(env) : std::string();
}

void SetDefaultPassword(const char* utf8) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The old text goes first, because the assignment below may overwrite only part of its buffer or
  // move to another one.
  WipeString(&S().password);
  S().password_set = utf8 != nullptr;
  if (utf8 != nullptr) S().password = utf8;
}

}  // namespace dilproto
