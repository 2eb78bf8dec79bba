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

#include "dock_calls.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fdimpl::RealStartup(0, 8);
    dilproto::SetFixedChallenge(true, fuzzing::kDockChallenge);  // so that inputs can answer it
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
    if (rc == 0) fuzzing::DockCalls(s);
    s.Close();
  }
  Check(fdimpl::AllocatedMemory() == before, "frame heap bytes left behind");
  Check(device.consumed() <= device.DeviceBytes(), "read more than the device sent");
  return 0;
}
