// Hooks' view of a call, script building, and the double's own controls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch.h"
#include "fd_impl.h"

namespace fake_dil {
namespace {

// Ends the process with a message, for misuse that cannot be reported to the caller. stderr is
// flushed first because abort need not flush stdio streams.
[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "fake_dil: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Notes in the running call's record which argument received a value, which is what lets the log
// tell a written out-pointer from an untouched one. It finds the argument by comparing addresses,
// so a pointer passed in two positions marks both.
void MarkWritten(const void* place) {
  Invocation::Internals* internals = RunningInternals();
  State& state = GetState();
  // WriteOut may also be used when no call is running; then there is nothing to mark.
  if (!internals || state.running.empty()) return;
  const Invocation& call = *state.running.back();
  for (size_t i = 0; i < call.ArgCount(); ++i) {
    const Value& arg = call.Raw(i);
    const void* address = nullptr;
    if (uint32_t* const* p = std::get_if<uint32_t*>(&arg)) address = *p;
    if (int32_t* const* p = std::get_if<int32_t*>(&arg)) address = *p;
    // The null test keeps arguments of other types, for which address stays null, from matching.
    if (address && address == place) internals->written[i] = true;
  }
}

ScriptEntry& EntryOf(void* entry) { return *static_cast<ScriptEntry*>(entry); }

}  // namespace

// Bounds-checked access to an argument, counted from zero; with two arguments, Raw(2) stops the
// process.
const Value& Invocation::Raw(size_t index) const {
  if (index >= args_.size()) {
    Stop(name_ + " has " + std::to_string(args_.size()) + " arguments, no argument " +
         std::to_string(index));
  }
  return args_[index];
}

// Must not return: Int ends with a call to it and has no value to give after that.
void Invocation::WrongType(size_t index) const {
  Stop("argument " + std::to_string(index) + " of " + name_ + " has another type");
}

// Widens to 64 bits without changing the value: an int32_t of -1 gives -1, a uint32_t of
// 0xFFFFFFFF gives 4294967295.
int64_t Invocation::Int(size_t index) const {
  const Value& value = Raw(index);
  if (const int32_t* v = std::get_if<int32_t>(&value)) return *v;
  if (const uint32_t* v = std::get_if<uint32_t>(&value)) return *v;
  WrongType(index);
}

void Invocation::ReturnInt(int64_t value) { SetResult(Value(value)); }
void Invocation::Return(double value) { SetResult(Value(value)); }
void Invocation::ReturnNull() { SetResult(Value()); }

// The text is copied into the state, so the returned pointer outlives the caller's string and
// holds until Reset clears the texts. Each string sits in its own allocation, so adding more texts
// does not move it.
void Invocation::Return(const char* text) {
  if (!text) return ReturnNull();
  State& state = GetState();
  state.texts.push_back(std::make_unique<std::string>(text));
  SetResult(Value(static_cast<const char*>(state.texts.back()->c_str())));
}

// Writes through the first 32-bit out-pointer among the arguments. For PD_AddEntry(session, item,
// id) that is argument 2. A null pointer still ends the search but is recorded as not written.
void Invocation::Write(int64_t value) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (uint32_t* const* p = std::get_if<uint32_t*>(&args_[i])) {
      if (*p) **p = static_cast<uint32_t>(value);
      internals_->written[i] = *p != nullptr;
      return;
    }
    if (int32_t* const* p = std::get_if<int32_t*>(&args_[i])) {
      if (*p) **p = static_cast<int32_t>(value);
      internals_->written[i] = *p != nullptr;
      return;
    }
  }
  Stop(name_ + " has no out-pointer to write");
}

// Fills the buffer the function table names, cutting the bytes to the size the caller passed. With
// a size of 4, "hello" becomes "hell" for kOut, and "hel" plus a terminator for kOutText.
void Invocation::WriteBytes(std::string_view bytes) {
  const FunctionInfo& info = *internals_->info;
  if (info.buffer != Buffer::kOut && info.buffer != Buffer::kOutText) {
    Stop(name_ + " has no buffer to fill");
  }
  const Value& buffer = Raw(static_cast<size_t>(info.buffer_arg));
  int64_t count = Int(static_cast<size_t>(info.count_arg));
  char* place = nullptr;
  if (char* const* p = std::get_if<char*>(&buffer)) place = *p;
  if (void* const* p = std::get_if<void*>(&buffer)) place = static_cast<char*>(*p);
  // Also guards the subtraction below: a count of 0 minus 1 would wrap to a huge size.
  if (!place || count <= 0) return;
  if (info.buffer == Buffer::kOut) {
    std::memcpy(place, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(count)));
  } else {
    size_t length = std::min<size_t>(bytes.size(), static_cast<size_t>(count) - 1);
    std::memcpy(place, bytes.data(), length);
    place[length] = 0;
  }
}

void Invocation::SetError(int32_t code) { internals_->error = code; }

void Invocation::RunDefault() {
  internals_->ran_default = true;
  SetResult(run_default_(*this));
}

// The state owns the entry and the returned Script just points at it, so a Script must not be used
// after Reset has cleared the scripts.
Script MakeScript(std::string_view name) {
  State& state = GetState();
  auto entry = std::make_unique<ScriptEntry>();
  entry->name = std::string(name);
  state.scripts.push_back(std::move(entry));
  return Script(state.scripts.back().get());
}

// Like the other setters for a result or written output, this also sets replaces; SetsError,
// DoesHook, Times and Always leave that flag alone.
Script& Script::ReturnsInt(int64_t value) {
  EntryOf(entry_).result = Value(value);
  EntryOf(entry_).replaces = true;
  return *this;
}

Script& Script::Returns(double value) {
  EntryOf(entry_).result = Value(value);
  EntryOf(entry_).replaces = true;
  return *this;
}

Script& Script::Returns(const char* text) {
  ScriptEntry& entry = EntryOf(entry_);
  entry.replaces = true;
  if (!text) {
    entry.result = Value();
    return *this;
  }
  // The copy must be stored before its pointer is taken. The entry lives on the heap and does not
  // move, so the pointer stays good while result_text is unchanged.
  entry.result_text = text;
  entry.result = Value(static_cast<const char*>(entry.result_text.c_str()));
  return *this;
}

Script& Script::Returns(std::nullptr_t) {
  EntryOf(entry_).result = Value();
  EntryOf(entry_).replaces = true;
  return *this;
}

// Copies the struct into a record of its own, so the caller's may go out of scope.
Script& Script::Returns(const DILNewtonInfo& info) {
  DILNewtonInfo* record = NewInfoRecord();
  *record = info;
  EntryOf(entry_).result = Value(static_cast<const DILNewtonInfo*>(record));
  EntryOf(entry_).replaces = true;
  return *this;
}

Script& Script::WritesInt(int64_t value) {
  EntryOf(entry_).out = value;
  EntryOf(entry_).replaces = true;
  return *this;
}

Script& Script::WritesBytes(std::string_view bytes) {
  EntryOf(entry_).bytes = std::string(bytes);
  EntryOf(entry_).replaces = true;
  return *this;
}

Script& Script::SetsError(int32_t code) {
  EntryOf(entry_).error = code;
  return *this;
}

Script& Script::DoesHook(std::function<void(Invocation&)> hook) {
  EntryOf(entry_).hook = std::move(hook);
  return *this;
}

// Negative counts become 0, because -1 is the mark Always uses for no limit.
Script& Script::Times(int count) {
  EntryOf(entry_).remaining = std::max(count, 0);
  return *this;
}

Script& Script::Always() {
  EntryOf(entry_).remaining = -1;
  return *this;
}

void Script::HookFailed(const std::string& name, const char* what) {
  Stop("a hook for " + name + " threw: " + what);
}

// Lists a script once however many uses are left, so an untouched Times(3) gives one name. Scripts
// set with Always hold -1 and are not listed.
std::vector<std::string> UnusedScripts() {
  std::vector<std::string> names;
  for (const std::unique_ptr<ScriptEntry>& entry : GetState().scripts) {
    if (entry->remaining > 0) names.push_back(entry->name);
  }
  return names;
}

// Clears the log, scripts and kept values, and raises both epochs so that code comparing them can
// tell its old positions are stale. The handle and entry id counters are not set back here. The
// object model itself is restarted just for kRestart.
void Reset(Model model) {
  State& state = GetState();
  state.log.clear();
  ++state.log_epoch;
  state.scripts.clear();
  ++state.script_epoch;
  state.error_override.reset();
  state.pipe_states.clear();
  state.info_records.clear();
  state.texts.clear();
  if (model == Model::kRestart) {
    fdimpl::Shutdown();
    fdimpl::RealStartup(0, 8);
  }
}

// Stores the value and marks the argument as written. Default behaviour must write through this
// instead of assigning directly, or the log would show the pointer as untouched. Null is ignored.
void WriteOut(uint32_t* place, uint32_t value) {
  if (!place) return;
  *place = value;
  MarkWritten(place);
}

void WriteOut(int32_t* place, int32_t value) {
  if (!place) return;
  *place = value;
  MarkWritten(place);
}

// Saves the model's current error unless one is already kept, so several control calls in a row
// preserve the first.
void KeepFdError() {
  State& state = GetState();
  if (!state.error_override) state.error_override = fdimpl::GetError();
}

int32_t AllocatedMemory() {
  // Has to come before the model call, which may change the error that was current.
  KeepFdError();
  return fdimpl::AllocatedMemory();
}

void SetPipeState(DILPipe pipe, int32_t state) { GetState().pipe_states[pipe] = state; }

}  // namespace fake_dil
