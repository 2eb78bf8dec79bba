// The device's global functions and root methods: results and errors.
#include "device/functions.h"

#include <gtest/gtest.h>

#include "dock/dock_codes.h"

namespace sim {
namespace {

// Calls the functions by name, as a client would, and compares the returned code and value. Most
// cases sit in one table that runs against a single Device with no generated entries. Calls that
// do not fit the table, such as arguments that are not an array, follow on their own. The root
// methods have a separate test, which also looks at the notification left on the device.
TEST(GlobalFunctions, ResultsAndErrors) {
  ContentOptions none;
  none.entries = 0;
  Device d(none);
  auto S = [](const char* t) { return Value::String(t); };
  auto I = [](int32_t n) { return Value::Int(n); };
  // In the error rows result is only a filler. "Müller" expects 6 because units are counted, not
  // its 7 UTF-8 bytes, and "Eval" stands for a name that the table lacks.
  struct Case {
    const char* name;
    std::vector<Value> args;
    DeviceResult code;
    Value result;
  } cases[] = {
      {"StrLen", {S("Müller")}, 0, I(6)},
      {"strlen", {S("")}, 0, I(0)},  // names compare without case
      {"StrUpcase", {S("abc")}, 0, S("ABC")},
      {"StrDowncase", {S("ABC")}, 0, S("abc")},
      {"StrPos", {S("banana"), S("an"), I(2)}, 0, I(3)},
      {"StrPos", {S("banana"), S("x"), I(0)}, 0, Value::Nil()},
      {"SubStr", {S("Newton"), I(1), I(3)}, 0, S("ewt")},
      {"SubStr", {S("Newton"), I(4), I(3)}, dock::kBadArguments, {}},
      {"Max", {I(3), I(9)}, 0, I(9)},
      {"Max", {Value::Real(2.5), I(2)}, 0, Value::Real(2.5)},
      {"Min", {I(3), I(9)}, 0, I(3)},
      {"Max", {S("a"), I(1)}, dock::kExpectedNumber, {}},
      {"Abs", {I(-4)}, 0, I(4)},
      {"Sqrt", {I(16)}, 0, Value::Real(4.0)},
      {"Length", {Value::Array({I(1), I(2)})}, 0, I(2)},
      {"Length", {S("ab")}, 0, I(6)},
      {"Length", {I(1)}, dock::kExpectedFrame, {}},
      {"ClassOf", {S("x")}, 0, Value::Symbol("string")},
      {"ClassOf", {Value::Frame().With("class", Value::Symbol("person"))}, 0, Value::Symbol("person")},
      {"Time", {}, 0, I(d.NowMinutes())},
      {"GetUserConfig", {Value::Symbol("name")}, 0, S("Ada Lovelace")},
      {"GetUserConfig", {S("name")}, dock::kExpectedSymbol, {}},
      {"StrLen", {}, dock::kWrongArgumentCount, {}},
      {"StrLen", {S("a"), S("b")}, dock::kWrongArgumentCount, {}},
      {"StrLen", {I(3)}, dock::kExpectedString, {}},
      {"Eval", {S("1+1")}, dock::kUndefinedGlobalFunction, {}},
  };
  for (const Case& c : cases) {
    Value result;
    EXPECT_EQ(CallGlobalFunction(d, c.name, Value::Array(c.args), &result), c.code) << c.name;
    // A value is expected only from a call that succeeded.
    if (c.code == 0) {
      EXPECT_EQ(result, c.result) << c.name;
    }
  }
  Value result;
  // The name is known, so the call gets as far as the check for an array.
  EXPECT_EQ(CallGlobalFunction(d, "StrLen", S("not an array"), &result), dock::kExpectedArray);
  ASSERT_EQ(CallGlobalFunction(d, "TimeInSeconds", Value::Array(), &result), 0);
  // Computes the 1993 offset with NewtonSeconds instead of the constant in functions.cpp, so the
  // two must agree. An integer is expected, which holds while the clock is within the device's
  // integer range.
  EXPECT_EQ(result, I(static_cast<int32_t>(d.NowSeconds() - NewtonSeconds(1993, 1, 1, 0, 0))));
}

TEST(RootMethods, NotifyAndUndefined) {
  ContentOptions none;
  none.entries = 0;
  Device d(none);
  // Starts as true so that the nil below must have been written by Notify.
  Value result = Value::True();
  EXPECT_EQ(CallRootMethod(d, "Notify", Value::Array({Value::Int(3), Value::String("Title"), Value::String("Body")}), &result), 0);
  EXPECT_TRUE(result.IsNil());
  ASSERT_EQ(d.notifications().size(), 1u);
  EXPECT_EQ(d.notifications()[0], "Title: Body");
  // The strings are fine here, so the error can come only from the first argument.
  EXPECT_EQ(CallRootMethod(d, "Notify", Value::Array({Value::String("x"), Value::String("a"), Value::String("b")}), &result),
            dock::kExpectedInteger);
  // StrLen exists as a global, which shows that the root lookup does not fall back to that table.
  EXPECT_EQ(CallRootMethod(d, "StrLen", Value::Array({Value::String("x")}), &result), dock::kUndefinedMethod);
}

}  // namespace
}  // namespace sim
