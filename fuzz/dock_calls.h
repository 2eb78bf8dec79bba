// The desktop's side of the Dock session that fuzz_dock_session drives and make_fuzz_seeds records:
// every kind of call, in turn, until the session ends.
#pragma once

#include <cstdint>

#include "calls.h"
#include "fd_impl.h"
#include "session.h"

namespace fuzzing {

// The desktop challenge of the fuzzed sessions, so that recorded and mutated inputs can answer it.
constexpr uint64_t kDockChallenge = 0x6423EF02FBCDC5A5ULL;

inline void Drop(int32_t rc, DILRef r) {
  if (rc == 0) fdimpl::Dispose(r);
}

inline int32_t DIL2_CALL PackageBytes(void* buffer, int32_t count, void*) {
  for (int32_t i = 0; i < count; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(i);
  return 0;
}

inline void DockCalls(dilproto::Session& s) {
  using namespace dilproto;
  DILRef r = kDILRefNil;
  DILRef name = fdimpl::MakeString("Names");
  DILRef frame = fdimpl::MakeFrame();
  DILRef args = fdimpl::MakeArray(0, nullptr);
  uint32_t cursor = 0;
  int32_t n = 0;
  const Move moves[] = {Move::kEntry, Move::kNext, Move::kPrev, Move::kMove, Move::kReset,
                        Move::kResetToEnd};
  for (int round = 0; round < 2 && s.usable(); ++round) {
    Drop(GetAllStores(s, &r), r);
    Drop(GetDefaultStore(s, &r), r);
    Drop(GetAllSoups(s, &r), r);
    SetCurrentSoup(s, name);
    Drop(GetSoupIndexes(s, &r), r);
    Drop(GetSoupInfo(s, &r), r);
    Drop(GetEntryIDs(s, &r), r);
    Drop(GetEntry(s, 1, &r), r);
    AddEntry(s, frame, &n);
    if (Query(s, name, frame, {}, &cursor) == 0) {
      CursorTrail trail;
      for (Move m : moves) Drop(CursorMove(s, cursor, trail, m, 2, &r), r);
      CursorCount(s, cursor, &n);
      CursorFree(s, cursor);
    }
    Drop(CallFunction(s, false, "Max", args, &r), r);
    Drop(CallExtension(s, 0x61626364, args, &r), r);
    s.Idle();
    LoadPackage(s, 300, 256, &PackageBytes, nullptr);
  }
  fdimpl::Dispose(name);
  fdimpl::Dispose(frame);
  fdimpl::Dispose(args);
}

}  // namespace fuzzing
