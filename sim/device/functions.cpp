// A handful of real NewtonScript global functions and root methods.
#include "device/functions.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "dock/dock_codes.h"

namespace sim {

namespace {

using namespace dock;
using Args = std::vector<Value>;

// Runs NewtonScript functions by name from two fixed tables, one for globals and one for root
// methods. Run finds the name, checks that the arguments are an array of an allowed length, and
// only then calls the table's function, which checks the kinds of its own arguments. A function
// writes its result just before returning kOk, so an error leaves the caller's value untouched.
// Most work on the arguments alone, while the clock, configuration, notification and card
// functions use the Device.
constexpr int64_t kMaxInt = (int64_t(1) << 29) - 1;
constexpr int64_t kMinInt = -(int64_t(1) << 29);
// TimeInSeconds counts from 1993-01-01, where the 30-bit integers of the device reach further.
constexpr int64_t k1993 = 2808691200LL;  // seconds from 1904-01-01 to 1993-01-01

// Both argument limits are inclusive. Run enforces them before calling run, which is why the
// functions index their arguments without checking the count. A new entry must set min_args to
// cover each argument it reads unconditionally.
struct Function {
  const char* name;
  int min_args;
  int max_args;
  std::function<DeviceResult(Device&, const Args&, Value*)> run;
};

// A whole number within the device's integer range, -536870912 to 536870911, comes back as an
// integer and anything else as a real. So 4.0 gives 4, while 2.5 and 536870912 stay real. NaN
// fails the first test and infinity the range test, so neither reaches the cast.
DeviceResult NumberResult(double d, Value* out) {
  if (std::floor(d) == d && d >= double(kMinInt) && d <= double(kMaxInt)) *out = Value::Int(static_cast<int32_t>(d));
  else *out = Value::Real(d);
  return kOk;
}

// The caller must have checked IsNumber, since whatever is not an integer is read as a real.
double AsDouble(const Value& v) { return v.IsInt() ? v.number() : v.real(); }

DeviceResult MaxMin(const Args& a, Value* out, bool max) {
  if (!a[0].IsNumber() || !a[1].IsNumber()) return kExpectedNumber;
  // The comparison is done in doubles, but the chosen argument is returned as it came, so Max(2.5,
  // 2) is the real 2.5 and Max(3, 9) the integer 9. On a tie the first argument wins.
  bool first = max ? AsDouble(a[0]) >= AsDouble(a[1]) : AsDouble(a[0]) <= AsDouble(a[1]);
  *out = first ? a[0] : a[1];
  return kOk;
}

// Only the ASCII letters change. Others pass through, so "Müller" in upper case becomes "MüLLER".
// The work is done on a copy of the units.
DeviceResult Recase(const Args& a, Value* out, bool upper) {
  if (!a[0].IsString()) return kExpectedString;
  std::u16string u = a[0].units();
  for (char16_t& c : u) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  *out = Value::String16(u);
  return kOk;
}

// Rows are searched from the top and the first match is used, so a second row with the same name
// would not be reached.
const Function kGlobals[] = {
    {"StrLen", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult {
       // StrLen counts UTF-16 units without a terminator, unlike Length, which gives a string's
       // size in bytes.
       if (!a[0].IsString()) return kExpectedString;
       *out = Value::Int(static_cast<int32_t>(a[0].units().size()));
       return kOk;
     }},
    {"StrUpcase", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult { return Recase(a, out, true); }},
    {"StrDowncase", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult { return Recase(a, out, false); }},
    {"StrPos", 3, 3, [](Device&, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsString() || !a[1].IsString()) return kExpectedString;
       if (!a[2].IsInt()) return kExpectedInteger;
       // A negative start would turn into a huge size_t in the cast below, so it is refused here.
       if (a[2].number() < 0) return kBadArguments;
       // The result counts from the start of the string, not from the given position: "an" in
       // "banana" from 2 is found at 3. A start past the end finds nothing and gives nil.
       size_t at = a[0].units().find(a[1].units(), static_cast<size_t>(a[2].number()));
       *out = at == std::u16string::npos ? Value::Nil() : Value::Int(static_cast<int32_t>(at));
       return kOk;
     }},
    {"SubStr", 3, 3, [](Device&, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsString()) return kExpectedString;
       if (!a[1].IsInt() || !a[2].IsInt()) return kExpectedInteger;
       // Widened to 64 bits so that start + count cannot overflow.
       int64_t start = a[1].number(), count = a[2].number(), n = static_cast<int64_t>(a[0].units().size());
       // The range must lie wholly inside the string: 4 + 3 is 7, too much for the 6 units of
       // "Newton". A start at the very end with a count of 0 is allowed.
       if (start < 0 || count < 0 || start + count > n) return kBadArguments;
       *out = Value::String16(a[0].units().substr(static_cast<size_t>(start), static_cast<size_t>(count)));
       return kOk;
     }},
    {"Max", 2, 2, [](Device&, const Args& a, Value* out) -> DeviceResult { return MaxMin(a, out, true); }},
    {"Min", 2, 2, [](Device&, const Args& a, Value* out) -> DeviceResult { return MaxMin(a, out, false); }},
    {"Abs", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsNumber()) return kExpectedNumber;
       // Going through NumberResult keeps integers as integers, and lets the absolute value of
       // -536870912, one past the largest integer, come back as a real.
       return NumberResult(std::fabs(AsDouble(a[0])), out);
     }},
    {"Sqrt", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsNumber()) return kExpectedNumber;
       *out = Value::Real(std::sqrt(AsDouble(a[0])));
       return kOk;
     }},
    {"Length", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult {
       const Value& v = a[0];
       // Arrays and frames count their elements or slots, while the other kinds give a size in
       // bytes.
       switch (v.kind()) {
         case Value::Kind::kArray: *out = Value::Int(static_cast<int32_t>(v.items().size())); return kOk;
         case Value::Kind::kFrame: *out = Value::Int(static_cast<int32_t>(v.slots().size())); return kOk;
         // Two bytes for each unit and two for the terminator, so "ab" gives 6.
         case Value::Kind::kString: *out = Value::Int(static_cast<int32_t>(2 * (v.units().size() + 1))); return kOk;
         case Value::Kind::kBinary: *out = Value::Int(static_cast<int32_t>(v.bytes().size())); return kOk;
         case Value::Kind::kSymbol: *out = Value::Int(static_cast<int32_t>(v.text().size() + 1)); return kOk;
         case Value::Kind::kReal: *out = Value::Int(8); return kOk;
         default: return kExpectedFrame;  // not a pointer object
       }
     }},
    {"ClassOf", 1, 1, [](Device&, const Args& a, Value* out) -> DeviceResult {
       std::string c = a[0].ClassName();
       *out = c.empty() ? Value::Nil() : Value::Symbol(c);
       return kOk;
     }},
    {"TimeInSeconds", 0, 0, [](Device& d, const Args&, Value* out) -> DeviceResult {
       // About 17 years after the start of 1993 the count passes the integer range, and
       // NumberResult then gives a real.
       return NumberResult(static_cast<double>(d.NowSeconds() - k1993), out);
     }},
    {"Time", 0, 0, [](Device& d, const Args&, Value* out) -> DeviceResult {
       *out = Value::Int(d.NowMinutes());
       return kOk;
     }},
    {"GetUserConfig", 1, 1, [](Device& d, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsSymbol()) return kExpectedSymbol;
       *out = d.user_config().Get(a[0].text());
       return kOk;
     }},
};

// Kept apart from the globals so that a name is known only on its own side: calling StrLen as a
// root method gives kUndefinedMethod.
const Function kRootMethods[] = {
    {"Notify", 3, 3, [](Device& d, const Args& a, Value* out) -> DeviceResult {
       if (!a[0].IsInt()) return kExpectedInteger;
       if (!a[1].IsString() || !a[2].IsString()) return kExpectedString;
       d.notifications().push_back(a[1].Utf8() + ": " + a[2].Utf8());
       *out = Value::Nil();
       return kOk;
     }},
    {"GetCardCount", 0, 0, [](Device& d, const Args&, Value* out) -> DeviceResult {
       *out = Value::Int(static_cast<int32_t>(d.stores().size() > 0 ? d.stores().size() - 1 : 0));
       return kOk;
     }},
};

// N is taken from the table itself, so adding a row needs no change here. The caller supplies the
// error for an unknown name, since the two tables differ in that.
template <size_t N>
DeviceResult Run(const Function (&table)[N], DeviceResult missing, Device& device, const std::string& name,
                 const Value& args, Value* result) {
  for (const Function& f : table) {
    // SameSymbol ignores case, so "strlen" runs StrLen. The name is settled first, so an unknown
    // one gives the missing error even when the arguments are wrong too.
    if (!SameSymbol(f.name, name)) continue;
    if (!args.IsArray()) return kExpectedArray;
    int n = static_cast<int>(args.items().size());
    if (n < f.min_args || n > f.max_args) return kWrongArgumentCount;
    return f.run(device, args.items(), result);
  }
  return missing;
}

}  // namespace

// result must point to a Value, because the functions write through it without a check.
DeviceResult CallGlobalFunction(Device& device, const std::string& name, const Value& args, Value* result) {
  return Run(kGlobals, kUndefinedGlobalFunction, device, name, args, result);
}

DeviceResult CallRootMethod(Device& device, const std::string& name, const Value& args, Value* result) {
  return Run(kRootMethods, kUndefinedMethod, device, name, args, result);
}

}  // namespace sim
