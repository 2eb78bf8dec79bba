// Turns an exported call into a logged, scriptable Invocation of its default behaviour.
//   DILRef FD_MakeFrame(void) { return Dispatch<"FD_MakeFrame", &fdimpl::MakeFrame>(); }
#ifndef FAKE_DIL_DISPATCH_H
#define FAKE_DIL_DISPATCH_H

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "state.h"

namespace fake_dil {

template <size_t N>
struct FixedName {
  constexpr FixedName(const char (&text)[N]) { std::copy_n(text, N, name); }
  char name[N];
};

// True while an Unrecorded scope lives on this thread.
bool Quiet();
// Makes FD_GetError keep giving what it gives now across calls the caller does not see.
void KeepFdError();

// Logs the call, runs a script or the default (`thunk`), finishes the log and gives the result.
Value RunCall(const FunctionInfo& info, std::vector<Value> args,
              Value (*thunk)(const Invocation&));

template <class R>
R FromValue(const Value& value) {
  if constexpr (std::is_same_v<R, double>) {
    if (const double* real = std::get_if<double>(&value)) return *real;
  }
  if constexpr (std::is_arithmetic_v<R>) {
    if (const int32_t* v = std::get_if<int32_t>(&value)) return static_cast<R>(*v);
    if (const uint32_t* v = std::get_if<uint32_t>(&value)) return static_cast<R>(*v);
    if (const int64_t* v = std::get_if<int64_t>(&value)) return static_cast<R>(*v);
    if (const double* v = std::get_if<double>(&value)) return static_cast<R>(*v);
    return R{};
  } else {
    if (const R* pointer = std::get_if<R>(&value)) return *pointer;
    return nullptr;
  }
}

template <auto Fn, class... A, size_t... I>
Value CallDefault(const Invocation& call, std::index_sequence<I...>) {
  return Value(Fn(std::get<A>(call.Raw(I))...));
}

template <auto Fn, class... A>
Value DefaultThunk(const Invocation& call) {
  return CallDefault<Fn, A...>(call, std::index_sequence_for<A...>{});
}

template <FixedName kName, auto Fn, class... A>
auto Dispatch(A... args) {
  using R = decltype(Fn(args...));
  if (Quiet()) {
    KeepFdError();
    return Fn(args...);
  }
  static const FunctionInfo& info = LookupFunction(kName.name);
  return FromValue<R>(RunCall(info, std::vector<Value>{Value(args)...}, &DefaultThunk<Fn, A...>));
}

}  // namespace fake_dil

#endif  // FAKE_DIL_DISPATCH_H
