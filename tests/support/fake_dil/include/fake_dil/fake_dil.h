// Control face of the DIL2 test double: the call log, matchers over it, scripted results and hooks.
//
// The double is one shared library that exports every function of dil2.h. The plugin under test
// and the test program both link it, so they share one log and one set of scripts. Every call is
// logged with its arguments and then either runs its default behaviour or what a script says:
//   - FD_ calls run on the real frame model by default;
//   - CD_ and PD_ calls succeed with plausible values: fresh distinct handles, fresh objects of
//     the right kind for fetches (owned by the caller), nil for cursor moves and remote calls,
//     a device-information record that stays valid until the process ends.
// Everything runs on the caller's thread; scripts and hooks run nested inside the call. The
// double serves one thread at a time.
//
//   fake_dil::On("CD_Accept").Returns(kDILErrTimeout);              // the next call only
//   fake_dil::On("PD_GetEntry").Writes(entry).Times(2);             // out-pointer, result 0
//   fake_dil::On("FD_GetInt").Returns(0).SetsError(kDILErrWrongKind);
//   fake_dil::On("PD_CreateSession").Does([](fake_dil::Invocation& call) {
//     call.Arg<DILSessionWriteProc>(3)("x", 1, call.Arg<void*>(4));  // then the default runs
//   });
//   EXPECT_TRUE(fake_dil::CalledOnceWith("FD_SetFrameSlot", {frame, "name", fake_dil::Any()}));
//   EXPECT_TRUE(fake_dil::NotCalled("FD_DeepDispose"));              // fake_dil/gtest.h
#ifndef FAKE_DIL_FAKE_DIL_H
#define FAKE_DIL_FAKE_DIL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "dil2.h"

#if defined(_WIN32)
#  if defined(FAKE_DIL_BUILDING)
#    define FAKE_DIL_API __declspec(dllexport)
#  else
#    define FAKE_DIL_API __declspec(dllimport)
#  endif
#else
#  define FAKE_DIL_API __attribute__((visibility("default")))
#endif

namespace fake_dil {

// Any argument or result of a dil2.h function, exactly as the call passed it. Handles and
// references are uint32_t; out-pointers are uint32_t* or int32_t*; results set by a script may
// also be int64_t.
using Value = std::variant<std::monostate, int32_t, uint32_t, int64_t, double, const char*, char*,
                           void*, const void*, uint32_t*, int32_t*, const DILNewtonInfo*,
                           DILPrintProc, DILWriteProc, DILReadProc, DILSessionAvailableProc>;

// One argument or result as the log keeps it: texts and buffers are copied, pointers are kept as
// null or not, and out-pointers with what the call wrote through them.
struct Arg {
  enum class Kind { kNone, kInt, kReal, kText, kPointer };
  Kind kind = Kind::kNone;
  int64_t integer = 0;     // kInt: the value (unsigned types as unsigned); kPointer: the address
  double real = 0;         // kReal
  bool null = false;       // kText, kPointer: the pointer was null
  std::string text;        // kText: the text; kPointer with has_bytes: the buffer's bytes
  bool has_bytes = false;  // kPointer: `text` holds the bytes written from or read into the buffer
  bool written = false;    // kPointer: the call wrote a value through it
  int64_t out = 0;         // kPointer with written: that value (reference, handle, count, id)
  bool hex = false;        // an unsigned value (reference, handle), described in hexadecimal
};

// One logged call.
struct Call {
  std::string name;
  std::vector<Arg> args;
  Arg result;
  std::string data;       // bytes the call took from a reader callback (PD_LoadPackage's default)
  bool scripted = false;  // a script answered it
};

// --- The log ---------------------------------------------------------------------------------

FAKE_DIL_API std::vector<Call> Calls();
FAKE_DIL_API std::vector<Call> CallsTo(std::string_view name);
FAKE_DIL_API int Count(std::string_view name);
// Names of the logged calls in order, only those that start with `prefix`.
FAKE_DIL_API std::vector<std::string> Names(std::string_view prefix = {});
// One line per call: "#3 FD_SetFrameSlot(0x00001235, \"name\", 0x00001241) -> 0x00000002".
FAKE_DIL_API std::string Describe(const Call& call);
FAKE_DIL_API std::string LogText();
FAKE_DIL_API void ClearLog();

// --- Matching logged arguments ---------------------------------------------------------------

// Matches one logged argument (or result). Integers compare as 32-bit values, so a signed
// literal matches the same bits in an unsigned argument; a text matches a text argument or the
// bytes of a buffer; nullptr matches a null pointer.
class FAKE_DIL_API Match {
 public:
  enum Kind { kAny, kInt, kReal, kText, kNull, kNotNull, kOut, kNotWritten, kBytes, kPredicate };

  template <class T>
    requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>)
  Match(T value) : kind_(kInt), integer_(static_cast<int64_t>(value)) {}
  Match(double value) : kind_(kReal), real_(value) {}
  Match(const char* text) : kind_(text ? kText : kNull), text_(text ? text : "") {}
  Match(const std::string& text) : kind_(kText), text_(text) {}
  Match(std::nullptr_t) : kind_(kNull) {}
  Match(std::function<bool(const Arg&)> predicate, std::string what)
      : kind_(kPredicate), text_(std::move(what)), predicate_(std::move(predicate)) {}
  Match(Kind kind, int64_t integer, std::string text)
      : kind_(kind), integer_(integer), text_(std::move(text)) {}

  bool Matches(const Arg& arg) const;
  std::string Describe() const;

 private:
  Kind kind_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  std::function<bool(const Arg&)> predicate_;
};

inline Match Any() { return Match(Match::kAny, 0, {}); }
inline Match NotNull() { return Match(Match::kNotNull, 0, {}); }
// An out-pointer through which this value was written.
inline Match Out(int64_t written) { return Match(Match::kOut, written, {}); }
// A pointer through which nothing was written.
inline Match NotWritten() { return Match(Match::kNotWritten, 0, {}); }
// A buffer holding exactly these bytes.
inline Match Bytes(std::string_view bytes) { return Match(Match::kBytes, 0, std::string(bytes)); }
inline Match That(std::function<bool(const Arg&)> predicate, std::string what) {
  return Match(std::move(predicate), std::move(what));
}

// One expected call of a sequence: a name alone matches any arguments.
struct Expected {
  Expected(const char* call_name) : name(call_name), any_args(true) {}
  Expected(std::string call_name) : name(std::move(call_name)), any_args(true) {}
  Expected(std::string call_name, std::vector<Match> call_args)
      : name(std::move(call_name)), args(std::move(call_args)) {}
  std::string name;
  std::vector<Match> args;
  bool any_args = false;
};

// Each check gives "" when it holds, else what went wrong followed by the whole log.
// The number of matchers must equal the function's number of arguments.
FAKE_DIL_API std::string CheckCalledOnceWith(std::string_view name, const std::vector<Match>& args);
FAKE_DIL_API std::string CheckCalledWith(std::string_view name, const std::vector<Match>& args);
FAKE_DIL_API std::string CheckNotCalled(std::string_view name);
// The calls happened in this order; other calls may come between them.
FAKE_DIL_API std::string CheckInOrder(const std::vector<Expected>& calls);
// How many logged calls of `name` match these arguments.
FAKE_DIL_API int CountWith(std::string_view name, const std::vector<Match>& args);

// --- Scripting -------------------------------------------------------------------------------

// One call being answered by a script's hook. Arguments are indexed from 0 in declaration order.
class FAKE_DIL_API Invocation {
 public:
  const std::string& Name() const { return name_; }
  size_t ArgCount() const { return args_.size(); }
  const Value& Raw(size_t index) const;
  // The argument with its exact type (DILRef is uint32_t, a callback its dil2.h type); a wrong
  // type or index stops the program with a message.
  template <class T>
  T Arg(size_t index) const {
    if (const T* value = std::get_if<T>(&Raw(index))) return *value;
    WrongType(index);
  }
  int64_t Int(size_t index) const;  // any integer argument

  template <class T>
    requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>)
  void Return(T value) {
    ReturnInt(static_cast<int64_t>(value));
  }
  void ReturnInt(int64_t value);
  void Return(double value);
  void Return(const char* text);  // copied; valid until Reset
  void ReturnNull();
  // Writes through the call's out-pointer (if it is not null) and logs it.
  void Write(int64_t value);
  // Copies bytes into the call's buffer (CD_Read: at most the count; FD_GetString: the text,
  // cut to the size and ended with a zero byte).
  void WriteBytes(std::string_view bytes);
  // What FD_GetError gives after this call.
  void SetError(int32_t code);
  // Runs the unscripted behaviour now, with these arguments; its result becomes the call's.
  void RunDefault();
  bool HasResult() const { return has_result_; }
  const Value& Result() const { return result_; }

  // For the double itself.
  struct Internals;
  Invocation(std::string name, std::vector<Value> args, Value (*run_default)(const Invocation&),
             Internals* internals)
      : name_(std::move(name)), args_(std::move(args)), run_default_(run_default),
        internals_(internals) {}
  Internals* internals() const { return internals_; }
  void SetResult(Value value) {
    result_ = std::move(value);
    has_result_ = true;
  }

 private:
  [[noreturn]] void WrongType(size_t index) const;
  std::string name_;
  std::vector<Value> args_;
  Value (*run_default_)(const Invocation&);
  Internals* internals_;
  Value result_;
  bool has_result_ = false;
};

// A script for one function, made by On(). Scripts for one function are used in the order they
// were made; each answers one call unless Times or Always says otherwise, then the next one
// applies, and once all are used up the default behaviour returns.
//
// A script with Returns or Writes replaces the call: the default does not run, the result is
// the given value (0 if none) and FD_GetError then gives SetsError's code, or else 0 for a call
// that returns a value and the returned code for a call that returns a code. A script with only
// SetsError lets the default run and then sets what FD_GetError gives. A hook (Does) runs first;
// when it neither returned a value nor ran the default, the script's Returns/Writes or else the
// default follow.
class FAKE_DIL_API Script {
 public:
  template <class T>
    requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>)
  Script& Returns(T value) {
    return ReturnsInt(static_cast<int64_t>(value));
  }
  Script& Returns(double value);
  Script& Returns(const char* text);  // copied
  Script& Returns(std::nullptr_t);
  // PD_GetNewtonInfo: a new record with these words, valid until the process ends.
  Script& Returns(const DILNewtonInfo& info);
  template <class T>
    requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>)
  Script& Writes(T value) {
    return WritesInt(static_cast<int64_t>(value));
  }
  Script& WritesBytes(std::string_view bytes);
  Script& SetsError(int32_t code);
  Script& Does(std::function<void(Invocation&)> hook) {
    return DoesHook([hook = std::move(hook)](Invocation& call) {
      try {
        hook(call);
      } catch (const std::exception& e) {
        HookFailed(call.Name(), e.what());
      } catch (...) {
        HookFailed(call.Name(), "unknown exception");
      }
    });
  }
  Script& Times(int count);
  Script& Always();

  explicit Script(void* entry) : entry_(entry) {}

 private:
  Script& ReturnsInt(int64_t value);
  Script& WritesInt(int64_t value);
  Script& DoesHook(std::function<void(Invocation&)> hook);
  [[noreturn]] static void HookFailed(const std::string& name, const char* what);
  void* entry_;
};

FAKE_DIL_API bool IsFunction(std::string_view name);
FAKE_DIL_API Script MakeScript(std::string_view name);

// Adds a script for the function `name` (an unknown name throws std::invalid_argument).
inline Script On(std::string_view name) {
  if (!IsFunction(name)) throw std::invalid_argument("fake_dil: no function " + std::string(name));
  return MakeScript(name);
}

// Names of the functions whose scripts have not been used up (not counting Always).
FAKE_DIL_API std::vector<std::string> UnusedScripts();

// --- State -----------------------------------------------------------------------------------

enum class Model { kKeep, kRestart };
// Clears the log, the scripts, the pipe states and what FD_GetError was scripted to give.
// kRestart also runs FD_Shutdown and FD_RealStartup(0, 8) on the frame model, unlogged.
// Script objects made before are invalid afterwards.
FAKE_DIL_API void Reset(Model model = Model::kKeep);

// While one lives, calls on this thread go straight to their default, unlogged and unscripted:
// for building fixtures (`{ fake_dil::Unrecorded quiet; frame = FD_MakeFrame(); }`).
class FAKE_DIL_API Unrecorded {
 public:
  Unrecorded();
  ~Unrecorded();
  Unrecorded(const Unrecorded&) = delete;
  Unrecorded& operator=(const Unrecorded&) = delete;
};

// The frame model's FD_AllocatedMemory, unlogged.
FAKE_DIL_API int32_t AllocatedMemory();
// What CD_GetState gives for `pipe` until a CD_ call changes it.
FAKE_DIL_API void SetPipeState(DILPipe pipe, int32_t state);
// Every function the double exports.
FAKE_DIL_API std::vector<std::string> FunctionNames();

}  // namespace fake_dil

#endif  // FAKE_DIL_FAKE_DIL_H
