// Fuzzes the desktop side of a Dock session: the device's bytes drive the packet reader, the
// handshake and the answer of every kind of call; every outcome is a code, nothing is left in
// the frame heap, and nothing crashes.
//
// Input: records of [packets to wait for: 1 byte][length: 2 bytes, big-endian][device bytes];
// each record's bytes are released once the desktop has written that many more packets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calls.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "scripted_device_test_util.h"
#include "session.h"
#include "settings.h"

namespace {

using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;

std::vector<Segment> Records(const uint8_t* data, size_t size) {
  std::vector<Segment> out;
  int after = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    after += data[at];
    size_t len = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (len > size - at) len = size - at;
    out.push_back({after, std::vector<uint8_t>(data + at, data + at + len)});
    at += len;
  }
  return out;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_dock_session: %s\n", what);
    std::abort();
  }
}

void Drop(int32_t rc, DILRef r) {
  if (rc == 0) fdimpl::Dispose(r);
}

int32_t DIL2_CALL Package(void* buffer, int32_t count, void*) {
  for (int32_t i = 0; i < count; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(i);
  return 0;
}

// Every kind of call, in turn, until the session ends.
void Calls(dilproto::Session& s) {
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
    if (Query(s, name, frame, &cursor) == 0) {
      for (Move m : moves) Drop(CursorMove(s, cursor, m, 2, &r), r);
      CursorCount(s, cursor, &n);
      CursorFree(s, cursor);
    }
    Drop(CallFunction(s, false, "Max", args, &r), r);
    Drop(CallExtension(s, 0x61626364, args, &r), r);
    s.Idle();
    LoadPackage(s, 300, 256, &Package, nullptr);
  }
  fdimpl::Dispose(name);
  fdimpl::Dispose(frame);
  fdimpl::Dispose(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fdimpl::RealStartup(0, 8);
    dilproto::SetFixedChallenge(true, 0x6423EF02FBCDC5A5ULL);  // so that inputs can answer it
    dilproto::SetPacketDeadlineMs(1);
    return true;
  }();
  (void)started;
  const int32_t before = fdimpl::AllocatedMemory();

  ScriptedDevice device(Records(data, size));
  device.CutAfter(device.DeviceBytes(), ScriptedDevice::Cut::kEnd);
  {
    dilproto::Session s({&ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write,
                         &device});
    int32_t rc = s.Open("");
    Check(rc != 0 || s.usable(), "a handshake that succeeded left the session unusable");
    Check(rc == 0 || !s.usable(), "a handshake that failed left the session usable");
    if (rc == 0) Calls(s);
    s.Close();
  }
  Check(fdimpl::AllocatedMemory() == before, "frame heap bytes left behind");
  Check(device.consumed() <= device.DeviceBytes(), "read more than the device sent");
  return 0;
}
