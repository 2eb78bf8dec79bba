// The call log: logged forms of values, queries, descriptions, matchers and checks.
#include <cinttypes>
#include <cstdio>

#include "log_values.h"
#include "state.h"

namespace fake_dil {
namespace {

// Goes through uintptr_t because a pointer cannot be cast directly to an integer of another width,
// as int64_t is on 32-bit targets.
template <class T>
int64_t Address(T pointer) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Shows the low 32 bits, padded to eight digits: 10 gives 0x0000000a and -1 gives 0xffffffff.
std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, static_cast<uint32_t>(value));
  return text;
}

// Makes text printable on one line: quotes and backslashes get a backslash, and bytes outside
// printable ASCII become hex, so a newline shows as \x0A.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: a negative char would fail the range test but then print with its
  // sign bits, as \xFFFFFFE9 instead of \xE9.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Every logged call of `name`.
std::vector<const Call*> Named(std::string_view name) {
  // These point into the live log, so they hold just until the next logged call, ClearLog or
  // Reset. Functions that hand calls to a test copy them.
  std::vector<const Call*> calls;
  for (const Call& call : GetState().log) {
    if (call.name == name) calls.push_back(&call);
  }
  return calls;
}

// "" when the call's arguments match, else why not.
std::string Mismatch(const Call& call, const std::vector<Match>& args) {
  // Comparing the counts first keeps the indexing in the loop below in range.
  if (call.args.size() != args.size()) {
    return call.name + " takes " + std::to_string(call.args.size()) + " arguments, " +
           std::to_string(args.size()) + " matchers given";
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].Matches(call.args[i])) {
      return "argument " + std::to_string(i) + " is " + DescribeArg(call.args[i]) +
             ", expected " + args[i].Describe();
    }
  }
  return {};
}

std::string DescribeMatchers(std::string_view name, const std::vector<Match>& args) {
  std::string text(name);
  text += "(";
  for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i].Describe();
  return text + ")";
}

// The checks return an empty string for success, so a failure text always carries something; the
// whole log is added to show what did happen.
std::string WithLog(const std::string& failure) { return failure + "\nlog:\n" + LogText(); }

}  // namespace

// Picks the logged kind from the type the variant holds. The const char* case must come before the
// general pointer case, or strings would be logged as addresses. A plain char* is deliberately
// left to the pointer case, since nothing here shows that it ends in a null character.
Arg LogValue(const Value& value) {
  Arg arg;
  std::visit(
      [&arg](auto v) {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, std::monostate>) {
          arg.kind = Arg::Kind::kNone;
        } else if constexpr (std::is_same_v<T, double>) {
          arg.kind = Arg::Kind::kReal;
          arg.real = v;
        } else if constexpr (std::is_integral_v<T>) {
          arg.kind = Arg::Kind::kInt;
          arg.integer = static_cast<int64_t>(v);
          // Unsigned values are shown in hex and signed ones in decimal.
          arg.hex = std::is_unsigned_v<T>;
        } else if constexpr (std::is_same_v<T, const char*>) {
          arg.kind = Arg::Kind::kText;
          arg.null = v == nullptr;
          // A std::string must not be assigned from null; the null flag alone tells a null string
          // from an empty one.
          if (v) arg.text = v;
        } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
          arg.kind = Arg::Kind::kPointer;
          arg.null = v == nullptr;
          arg.integer = static_cast<int64_t>(reinterpret_cast<uintptr_t>(v));
        } else {
          arg.kind = Arg::Kind::kPointer;
          arg.null = v == nullptr;
          arg.integer = Address(v);
          // Decides how a value written through the pointer is shown later: hex for uint32_t*,
          // decimal for int32_t*.
          arg.hex = std::is_same_v<T, uint32_t*>;
        }
      },
      value);
  return arg;
}

std::string DescribeArg(const Arg& arg) {
  switch (arg.kind) {
    case Arg::Kind::kNone:
      return "(none)";
    case Arg::Kind::kInt:
      return arg.hex ? Hex(arg.integer) : std::to_string(arg.integer);
    case Arg::Kind::kReal: {
      char text[40];
      // Seventeen significant digits are enough to tell any two doubles apart; 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", arg.real);
      return text;
    }
    case Arg::Kind::kText:
      return arg.null ? "null" : Quoted(arg.text);
    // The address is left out, which keeps descriptions the same from run to run. A written value
    // of 5 behind an int32_t* shows as ptr->5, and three captured bytes show as ptr[3]"abc".
    case Arg::Kind::kPointer: {
      if (arg.null) return "null";
      std::string text = "ptr";
      if (arg.written) text += "->" + (arg.hex ? Hex(arg.out) : std::to_string(arg.out));
      if (arg.has_bytes) text += "[" + std::to_string(arg.text.size()) + "]" + Quoted(arg.text);
      return text;
    }
  }
  return "?";
}

// Returns a copy, so it is a snapshot that later calls and ClearLog do not change.
std::vector<Call> Calls() { return GetState().log; }

std::vector<Call> CallsTo(std::string_view name) {
  std::vector<Call> calls;
  for (const Call* call : Named(name)) calls.push_back(*call);
  return calls;
}

int Count(std::string_view name) { return static_cast<int>(Named(name).size()); }

std::vector<std::string> Names(std::string_view prefix) {
  std::vector<std::string> names;
  for (const Call& call : GetState().log) {
    // A name shorter than the prefix is compared whole and so fails; an empty prefix accepts each
    // call.
    if (std::string_view(call.name).substr(0, prefix.size()) == prefix) names.push_back(call.name);
  }
  return names;
}

std::string Describe(const Call& call) {
  std::string text = call.name + "(";
  for (size_t i = 0; i < call.args.size(); ++i) text += (i ? ", " : "") + DescribeArg(call.args[i]);
  text += ") -> " + DescribeArg(call.result);
  if (!call.data.empty()) text += " read " + std::to_string(call.data.size()) + " bytes";
  if (call.scripted) text += " (scripted)";
  return text;
}

// The numbers are positions in the current log, so they start from 0 again after ClearLog.
std::string LogText() {
  std::string text;
  const std::vector<Call>& log = GetState().log;
  for (size_t i = 0; i < log.size(); ++i) {
    text += "  #" + std::to_string(i) + " " + Describe(log[i]) + "\n";
  }
  if (log.empty()) text = "  (no calls)\n";
  return text;
}

void ClearLog() {
  State& state = GetState();
  state.log.clear();
  // The epoch tells holders of an old log position that the entries it referred to are gone.
  ++state.log_epoch;
}

// Decides whether one logged argument satisfies this matcher. Numbers match across integer and
// real kinds; other kinds have to fit the logged form.
bool Match::Matches(const Arg& arg) const {
  switch (kind_) {
    case kAny:
      return true;
    case kInt:
      if (arg.kind == Arg::Kind::kReal) return arg.real == static_cast<double>(integer_);
      // Compares the low 32 bits, so a matcher for -1 also accepts an argument logged as
      // 4294967295.
      return arg.kind == Arg::Kind::kInt &&
             static_cast<uint32_t>(arg.integer) == static_cast<uint32_t>(integer_);
    case kReal:
      // Unlike the integer case this compares the full value: -1.0 does not match an unsigned
      // 4294967295.
      if (arg.kind == Arg::Kind::kInt) return static_cast<double>(arg.integer) == real_;
      return arg.kind == Arg::Kind::kReal && arg.real == real_;
    case kText:
    case kBytes:
      // Text and byte matchers behave alike: either accepts a string argument or a pointer whose
      // bytes were captured. They differ just in how Describe prints them.
      if (arg.kind == Arg::Kind::kText) return !arg.null && arg.text == text_;
      return arg.kind == Arg::Kind::kPointer && arg.has_bytes && arg.text == text_;
    case kNull:
      // An integer 0 is not null here; the argument has to be a string or a pointer.
      return (arg.kind == Arg::Kind::kText || arg.kind == Arg::Kind::kPointer) && arg.null;
    case kNotNull:
      return (arg.kind == Arg::Kind::kText || arg.kind == Arg::Kind::kPointer) && !arg.null;
    case kOut:
      return arg.kind == Arg::Kind::kPointer && arg.written &&
             static_cast<uint32_t>(arg.out) == static_cast<uint32_t>(integer_);
    case kNotWritten:
      // A null out-pointer matches as well, since nothing was written through it.
      return arg.kind == Arg::Kind::kPointer && !arg.written;
    case kPredicate:
      // Testing the predicate first makes an empty one fail to match, where calling it would
      // throw.
      return predicate_ && predicate_(arg);
  }
  return false;
}

std::string Match::Describe() const {
  switch (kind_) {
    case kAny:
      return "any";
    case kInt:
      // Values above INT32_MAX are shown in hex, as unsigned arguments are in the log: 2147483648
      // gives 0x80000000.
      return integer_ > INT32_MAX ? Hex(integer_) : std::to_string(integer_);
    case kReal: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", real_);
      return text;
    }
    case kText:
      return Quoted(text_);
    case kBytes:
      return "bytes" + Quoted(text_);
    case kNull:
      return "null";
    case kNotNull:
      return "not null";
    case kOut:
      return "ptr->" + std::to_string(integer_);
    case kNotWritten:
      return "ptr not written";
    case kPredicate:
      return text_;
  }
  return "?";
}

int CountWith(std::string_view name, const std::vector<Match>& args) {
  int count = 0;
  for (const Call* call : Named(name)) count += Mismatch(*call, args).empty() ? 1 : 0;
  return count;
}

// Requires one call of that name in the whole log, not one that matches: a second call with other
// arguments fails the check too.
std::string CheckCalledOnceWith(std::string_view name, const std::vector<Match>& args) {
  std::vector<const Call*> calls = Named(name);
  std::string expected = DescribeMatchers(name, args);
  if (calls.size() != 1) {
    return WithLog("expected one call " + expected + ", found " + std::to_string(calls.size()) +
                   " calls of " + std::string(name));
  }
  std::string why = Mismatch(*calls[0], args);
  if (!why.empty()) return WithLog("expected one call " + expected + ": " + why);
  return {};
}

// Passes as soon as some call matches; other calls of the same name do not matter.
std::string CheckCalledWith(std::string_view name, const std::vector<Match>& args) {
  std::vector<const Call*> calls = Named(name);
  for (const Call* call : calls) {
    if (Mismatch(*call, args).empty()) return {};
  }
  std::string failure = "expected a call " + DescribeMatchers(name, args);
  if (calls.empty()) return WithLog(failure + ", " + std::string(name) + " was not called");
  // With several failed candidates, just the last call's mismatch is explained; the log shows the
  // rest.
  return WithLog(failure + "; the last call's " + Mismatch(*calls.back(), args));
}

std::string CheckNotCalled(std::string_view name) {
  int count = Count(name);
  if (count == 0) return {};
  return WithLog("expected no call of " + std::string(name) + ", found " + std::to_string(count));
}

// Looks for the expected calls as a subsequence of the log, so other calls may lie between them.
// Taking the earliest match each time leaves the most log for the rest. With a log of A, B, A,
// expecting A, A succeeds on entries 0 and 2, while expecting B, B fails at call 1 of the
// sequence.
std::string CheckInOrder(const std::vector<Expected>& calls) {
  const std::vector<Call>& log = GetState().log;
  size_t next = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Expected& expected = calls[i];
    while (next < log.size() &&
           !(log[next].name == expected.name &&
             (expected.any_args || Mismatch(log[next], expected.args).empty()))) {
      ++next;
    }
    if (next == log.size()) {
      std::string what = expected.any_args ? expected.name
                                           : DescribeMatchers(expected.name, expected.args);
      return WithLog("expected call " + std::to_string(i) + " of the sequence, " + what +
                     ", after the calls matched before it");
    }
    // Steps past the matched entry so that one logged call cannot satisfy two expectations.
    ++next;
  }
  return {};
}

}  // namespace fake_dil
