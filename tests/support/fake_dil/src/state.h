// The double's process-wide state: function table, log, scripts, pipe states and counters.
#ifndef FAKE_DIL_STATE_H
#define FAKE_DIL_STATE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_dil/fake_dil.h"

namespace fake_dil {

// How a call's buffer argument is logged.
enum class Buffer {
  kNone,
  kIn,       // bytes the caller passes (CD_Write): copied when the call starts
  kOut,      // bytes the call fills (CD_Read): copied when it succeeds
  kOutText,  // text the call writes (FD_GetString): copied up to its zero byte within the size
};

struct FunctionInfo {
  const char* name;
  // A call that returns an error code (rather than a value): when a script replaces it,
  // FD_GetError gives the returned code.
  bool returns_code;
  // The call's outcome is what FD_GetError gives next (FD_ calls that the model records, and
  // PD_GetNewtonInfo).
  bool sets_fd_error;
  Buffer buffer = Buffer::kNone;
  int buffer_arg = -1;
  int count_arg = -1;
};

// The entry for `name`; stops the program when the table lacks it.
const FunctionInfo& LookupFunction(std::string_view name);
const std::vector<FunctionInfo>& AllFunctions();

struct ScriptEntry {
  std::string name;
  int remaining = 1;  // -1: always
  bool replaces = false;
  std::optional<Value> result;
  std::string result_text;  // storage for a text result
  std::optional<int64_t> out;
  std::optional<std::string> bytes;
  std::optional<int32_t> error;
  std::function<void(Invocation&)> hook;
};

// What one running call tracks beside its Invocation.
struct Invocation::Internals {
  const FunctionInfo* info = nullptr;
  size_t log_index = 0;
  std::vector<int64_t> before;  // out-pointer values when the call started
  std::vector<bool> written;    // marked by explicit writes
  bool ran_default = false;
  std::optional<int32_t> error;
  std::string data;
};

struct State {
  std::vector<Call> log;
  std::vector<std::unique_ptr<ScriptEntry>> scripts;
  std::vector<Invocation*> running;  // innermost last
  std::optional<int32_t> error_override;  // what FD_GetError gives instead of the model's code
  std::map<DILPipe, int32_t> pipe_states;
  std::map<DILSession, const DILNewtonInfo*> info_records;
  std::vector<std::unique_ptr<std::string>> texts;  // results returned by hooks, until Reset
  uint64_t log_epoch = 0;     // raised when the log is cleared
  uint64_t script_epoch = 0;  // raised when the scripts are dropped
  uint32_t next_handle = 0x100;
  int32_t next_entry_id = 1;
};

// Never destroyed, so that calls made while the process ends (a plugin unloading) still work.
State& GetState();
// A new zero record that is never freed or reused.
DILNewtonInfo* NewInfoRecord();

// Writes through an out-pointer of the running call (if not null) and marks it written.
void WriteOut(uint32_t* place, uint32_t value);
void WriteOut(int32_t* place, int32_t value);
// The running call's internals, or null outside a logged call.
Invocation::Internals* RunningInternals();

}  // namespace fake_dil

#endif  // FAKE_DIL_STATE_H
