// One call through the double: log it, answer it from a script or its default, finish the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch.h"
#include "log_values.h"

namespace fake_dil {
namespace {

// Counts nested Unrecorded scopes, so logging resumes only when the outermost one ends. Being
// thread_local, a scope on one thread does not silence another.
thread_local int quiet_depth = 0;

// Takes the first entry for this name that has uses left. With remaining 2 it answers two calls
// (2, 1, 0) and the third goes to the next entry; a negative remaining is not counted down and so
// does not run out. Used-up entries stay in the list, which keeps the returned pointer good while
// the hook runs.
ScriptEntry* TakeScript(State& state, std::string_view name) {
  for (const std::unique_ptr<ScriptEntry>& entry : state.scripts) {
    if (entry->name != name || entry->remaining == 0) continue;
    if (entry->remaining > 0) --entry->remaining;
    return entry.get();
  }
  return nullptr;
}

int64_t ReadOut(const Value& value) {
  if (uint32_t* const* p = std::get_if<uint32_t*>(&value)) return *p ? int64_t{**p} : 0;
  if (int32_t* const* p = std::get_if<int32_t*>(&value)) return *p ? int64_t{**p} : 0;
  return 0;
}

// A null out-pointer counts as none, so FinishLog does not mark it as written.
bool IsOutPointer(const Value& value) {
  if (uint32_t* const* p = std::get_if<uint32_t*>(&value)) return *p != nullptr;
  if (int32_t* const* p = std::get_if<int32_t*>(&value)) return *p != nullptr;
  return false;
}

const void* BufferAddress(const Value& value) {
  if (char* const* p = std::get_if<char*>(&value)) return *p;
  if (void* const* p = std::get_if<void*>(&value)) return *p;
  if (const void* const* p = std::get_if<const void*>(&value)) return *p;
  return nullptr;
}

// Gives 0 for anything that is not an integer, which both users of a byte count treat as nothing
// to copy.
int64_t IntOf(const Value& value) {
  if (const int32_t* v = std::get_if<int32_t>(&value)) return *v;
  if (const uint32_t* v = std::get_if<uint32_t>(&value)) return *v;
  if (const int64_t* v = std::get_if<int64_t>(&value)) return *v;
  return 0;
}

// Copies the buffer argument's bytes into its logged form once the call is over.
void LogBufferAfter(const FunctionInfo& info, const Invocation& call, Arg& logged) {
  const char* buffer =
      static_cast<const char*>(BufferAddress(call.Raw(static_cast<size_t>(info.buffer_arg))));
  int64_t count = IntOf(call.Raw(static_cast<size_t>(info.count_arg)));
  if (!buffer || count <= 0) return;
  // The whole count is copied only after result 0, since a failed call may have left the buffer
  // unfilled.
  if (info.buffer == Buffer::kOut && FromValue<int32_t>(call.Result()) == 0) {
    logged.has_bytes = true;
    logged.text.assign(buffer, static_cast<size_t>(count));
  } else if (info.buffer == Buffer::kOutText) {
    logged.has_bytes = true;
    // Stops at the zero byte and reads at most count bytes: a size of 8 holding "abc" logs 3
    // bytes.
    logged.text.assign(buffer, strnlen(buffer, static_cast<size_t>(count)));
  }
}

// Completes the call's log entry once it is over. The log may have grown meanwhile (calls nested
// in hooks and callbacks), so the entry is reached by index.
void FinishLog(const FunctionInfo& info, const Invocation& invocation,
               Invocation::Internals& internals, bool scripted) {
  Call& logged = GetState().log[internals.log_index];
  logged.scripted = scripted;
  logged.result = LogValue(invocation.Result());
  logged.data = std::move(internals.data);
  for (size_t i = 0; i < logged.args.size(); ++i) {
    const Value& arg = invocation.Raw(i);
    if (IsOutPointer(arg)) {
      int64_t now = ReadOut(arg);
      // The flag catches a write that left the same value, such as 0 over 0, which the comparison
      // with the earlier value cannot show.
      if (internals.written[i] || now != internals.before[i]) {
        logged.args[i].written = true;
        logged.args[i].out = now;
      }
    }
  }
  if (info.buffer == Buffer::kOut || info.buffer == Buffer::kOutText) {
    LogBufferAfter(info, invocation, logged.args[static_cast<size_t>(info.buffer_arg)]);
  }
}

}  // namespace

State& GetState() {
  // Allocated once and not deleted, so calls made while static objects are being destroyed still
  // find it.
  static State* state = new State;
  return *state;
}

DILNewtonInfo* NewInfoRecord() {
  // Held by a never-destroyed list, so that it stays valid and is never reported as a leak.
  static auto* records = new std::deque<DILNewtonInfo>;
  // A deque does not move its elements when it grows at the end, so pointers to earlier records
  // stay good.
  records->emplace_back();
  DILNewtonInfo* record = &records->back();
  std::memset(record, 0, sizeof(*record));
  return record;
}

bool Quiet() { return quiet_depth > 0; }
Unrecorded::Unrecorded() { ++quiet_depth; }
Unrecorded::~Unrecorded() { --quiet_depth; }

// The innermost running call, or null when none is running; calls nested in hooks and callbacks
// stack up behind it.
Invocation::Internals* RunningInternals() {
  State& state = GetState();
  return state.running.empty() ? nullptr : state.running.back()->internals();
}

Value RunCall(const FunctionInfo& info, std::vector<Value> args,
              Value (*thunk)(const Invocation&)) {
  State& state = GetState();
  Invocation::Internals internals;
  internals.info = &info;
  // The index that the push_back below will give this call's entry. The entry goes in before the
  // call runs, so nested calls are listed after it.
  internals.log_index = state.log.size();
  internals.before.resize(args.size());
  internals.written.resize(args.size());
  Call call;
  call.name = info.name;
  for (size_t i = 0; i < args.size(); ++i) {
    call.args.push_back(LogValue(args[i]));
    internals.before[i] = ReadOut(args[i]);
    if (info.buffer == Buffer::kIn && static_cast<int>(i) == info.buffer_arg) {
      const char* bytes = static_cast<const char*>(BufferAddress(args[i]));
      int64_t count = IntOf(args[info.count_arg]);
      if (bytes && count > 0) {
        call.args[i].has_bytes = true;
        call.args[i].text.assign(bytes, static_cast<size_t>(count));
      }
    }
  }
  state.log.push_back(std::move(call));
  // Compared again at the end: if a hook emptied the log, log_index no longer names this call's
  // entry and FinishLog must be skipped.
  const uint64_t log_epoch = state.log_epoch;

  Invocation invocation(info.name, std::move(args), thunk, &internals);
  state.running.push_back(&invocation);
  // The use is counted before the hook runs, so a hook that calls the same function gets the next
  // script, unless this one has no limit.
  ScriptEntry* entry = TakeScript(state, info.name);
  const bool scripted = entry != nullptr;
  if (!entry) {
    invocation.RunDefault();
  } else {
    // The hook may destroy the entry, so entry must not be touched after it until this number is
    // found unchanged.
    const uint64_t script_epoch = state.script_epoch;
    if (entry->hook) entry->hook(invocation);
    if (state.script_epoch != script_epoch) {
      // The hook reset the double: its script is gone.
      if (!invocation.HasResult()) invocation.RunDefault();
    } else if (!invocation.HasResult()) {
      if (entry->replaces) {
        if (entry->out) invocation.Write(*entry->out);
        if (entry->bytes) invocation.WriteBytes(*entry->bytes);
        if (entry->result) {
          invocation.SetResult(*entry->result);
        } else {
          invocation.ReturnInt(0);
        }
      } else {
        invocation.RunDefault();
      }
    }
    // The epoch test comes first because it guards the reads of entry. An error already set during
    // the call wins over the script's own.
    if (state.script_epoch == script_epoch && entry->error && !internals.error) {
      internals.error = entry->error;
    }
  }
  state.running.pop_back();
  if (state.log_epoch == log_epoch) FinishLog(info, invocation, internals, scripted);

  if (info.sets_fd_error) {
    bool model_call = info.name[0] == 'F';
    if (internals.error) {
      state.error_override = internals.error;
    } else if (internals.ran_default) {
      if (model_call) {
        // With no override, GetErrorDefault asks the frame model, which has just run this call.
        state.error_override.reset();
      } else {
        // The frame model took no part in this call, so an explicit 0 hides whatever error it
        // still holds.
        state.error_override = 0;
      }
    } else {
      state.error_override = info.returns_code ? FromValue<int32_t>(invocation.Result()) : 0;
    }
  }
  return invocation.Result();
}

}  // namespace fake_dil
