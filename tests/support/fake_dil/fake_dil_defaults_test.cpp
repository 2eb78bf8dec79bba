// What unscripted calls do: FD_ on the frame model, CD_ and PD_ with plausible successes.
#include <cstring>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_dil/gtest.h"

namespace {

using testing::ElementsAre;

class FakeDilDefaults : public fake_dil::Test {};

TEST_F(FakeDilDefaults, FrameCallsRunOnTheModel) {
  int32_t start = fake_dil::AllocatedMemory();
  DILRef frame = FD_MakeFrame();
  DILRef name = FD_MakeString("Ada");
  EXPECT_EQ(FD_SetFrameSlot(frame, "name", name), static_cast<DILRef>(kDILRefNil));
  EXPECT_EQ(FD_GetLength(frame), 1);
  char text[8] = {};
  EXPECT_EQ(FD_GetString(FD_GetFrameSlot(frame, "NAME"), text, sizeof text), 0);
  EXPECT_STREQ(text, "Ada");
  EXPECT_GT(fake_dil::AllocatedMemory(), start);
  EXPECT_EQ(FD_DeepDispose(frame), 0);
  EXPECT_EQ(fake_dil::AllocatedMemory(), start);
  EXPECT_EQ(FD_IsString(name), 0) << "freed with its frame";
  EXPECT_EQ(FD_GetError(), kDILErrBadRef);
}

TEST_F(FakeDilDefaults, RestartingTheModelInvalidatesItsReferences) {
  int32_t fresh = fake_dil::AllocatedMemory();
  DILRef frame = FD_MakeFrame();
  FD_SetFrameSlot(frame, "a", FD_MakeString("text"));
  fake_dil::Reset(fake_dil::Model::kRestart);
  EXPECT_EQ(FD_IsFrame(frame), 0);
  EXPECT_EQ(fake_dil::AllocatedMemory(), fresh);
}

TEST_F(FakeDilDefaults, HandlesAreFreshAndDistinct) {
  std::set<uint32_t> handles;
  for (int i = 0; i < 2; ++i) {
    DILPipe pipe = 0;
    EXPECT_EQ(CD_CreateTCP(&pipe, 3679), 0);
    handles.insert(pipe);
    EXPECT_EQ(CD_CreateMNPSerial(&pipe, 1, 38400), 0);
    handles.insert(pipe);
    DILSession session = 0;
    EXPECT_EQ(PD_CreateSession(&session, nullptr, nullptr, nullptr, nullptr, ""), 0);
    handles.insert(session);
    DILCursor cursor = 0;
    EXPECT_EQ(PD_Query(session, &cursor, kDILRefNil, kDILRefNil), 0);
    handles.insert(cursor);
  }
  EXPECT_EQ(handles.size(), 8u);
  EXPECT_EQ(handles.count(0), 0u);
  EXPECT_EQ(CD_CreateTCP(nullptr, 1), kDILErrParam);
}

TEST_F(FakeDilDefaults, PipeStateFollowsThePipeCalls) {
  DILPipe pipe = 0;
  CD_CreateADSP(&pipe, "n", "t");
  std::vector<int32_t> states{CD_GetState(pipe)};
  CD_StartListening(pipe);
  states.push_back(CD_GetState(pipe));
  fake_dil::SetPipeState(pipe, kCDStatePending);
  states.push_back(CD_GetState(pipe));
  CD_Accept(pipe);
  states.push_back(CD_GetState(pipe));
  CD_Disconnect(pipe);
  states.push_back(CD_GetState(pipe));
  CD_Dispose(pipe);
  states.push_back(CD_GetState(pipe));
  EXPECT_THAT(states, ElementsAre(kCDStateIdle, kCDStateListening, kCDStatePending,
                                  kCDStateConnected, kCDStateDisconnected, kCDStateClosed));
  EXPECT_EQ(CD_GetState(0x5555), kCDStateClosed);
  EXPECT_EQ(CD_CheckADSP() | CD_CheckMNPSerial() | CD_CheckTCP() | CD_CheckCTB("Modem"), 0);
}

TEST_F(FakeDilDefaults, ByteTransfersSucceed) {
  unsigned char buffer[3] = {7, 7, 7};
  EXPECT_EQ(CD_Read(1, buffer, 3), 0);
  EXPECT_THAT(buffer, ElementsAre(0, 0, 0));
  int32_t count = -1;
  EXPECT_EQ(CD_BytesAvailable(1, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(fake_dil::CalledOnceWith("CD_BytesAvailable", {1, fake_dil::Out(0)}));
  EXPECT_EQ(CD_Write(1, "ab", 2), 0);
  EXPECT_EQ(CD_Read(1, buffer, -1), kDILErrParam);
}

TEST_F(FakeDilDefaults, FetchesHandBackFreshObjectsOfTheirKind) {
  int32_t start = fake_dil::AllocatedMemory();
  struct Case {
    const char* name;
    int32_t (*fetch)(DILRef*);
    int32_t (*is_kind)(DILRef);
  };
  const Case cases[] = {
      {"PD_GetNewtonData", [](DILRef* r) { return PD_GetNewtonData(1, r); }, &FD_IsFrame},
      {"PD_GetNewtonName", [](DILRef* r) { return PD_GetNewtonName(1, r); }, &FD_IsString},
      {"PD_GetAllStores", [](DILRef* r) { return PD_GetAllStores(1, r); }, &FD_IsArray},
      {"PD_GetDefaultStore", [](DILRef* r) { return PD_GetDefaultStore(1, r); }, &FD_IsFrame},
      {"PD_GetAllSoups", [](DILRef* r) { return PD_GetAllSoups(1, r); }, &FD_IsArray},
      {"PD_GetSoupIndexes", [](DILRef* r) { return PD_GetSoupIndexes(1, r); }, &FD_IsArray},
      {"PD_GetSoupInfo", [](DILRef* r) { return PD_GetSoupInfo(1, r); }, &FD_IsFrame},
      {"PD_GetEntryIDs", [](DILRef* r) { return PD_GetEntryIDs(1, r); }, &FD_IsArray},
      {"PD_GetEntry", [](DILRef* r) { return PD_GetEntry(1, r, 4); }, &FD_IsFrame},
  };
  std::set<DILRef> seen;
  for (const Case& c : cases) {
    DILRef first = 0;
    DILRef second = 0;
    EXPECT_EQ(c.fetch(&first), 0) << c.name;
    EXPECT_EQ(c.fetch(&second), 0) << c.name;
    EXPECT_NE(c.is_kind(first), 0) << c.name;
    EXPECT_NE(first, second) << c.name;
    seen.insert(first);
    seen.insert(second);
    EXPECT_TRUE(fake_dil::CalledWith(c.name, {1, fake_dil::Out(first), fake_dil::Any()}) ||
                fake_dil::CalledWith(c.name, {1, fake_dil::Out(first)}))
        << c.name;
  }
  EXPECT_EQ(seen.size(), 2 * std::size(cases));
  for (DILRef ref : seen) EXPECT_EQ(FD_DeepDispose(ref), 0) << "owned by the caller";
  EXPECT_EQ(fake_dil::AllocatedMemory(), start);
  EXPECT_EQ(PD_GetEntry(1, nullptr, 4), kDILErrParam);
}

TEST_F(FakeDilDefaults, CursorsStandOnNilAndRemoteCallsGiveNil) {
  DILRef results[9];
  std::memset(results, 0, sizeof results);
  int32_t count = -1;
  EXPECT_EQ(PD_Entry(5, &results[0]) | PD_Next(5, &results[1]) | PD_Prev(5, &results[2]) |
                PD_Move(5, &results[3], 2) | PD_Reset(5, &results[4]) | PD_ResetToEnd(5, &results[5]) |
                PD_GotoKey(5, &results[6], kDILRefNil) | PD_CountEntries(5, &count) |
                PD_CallGlobalFunction(1, "Max", kDILRefNil, &results[7]) |
                PD_CallExtension(1, 3, kDILRefNil, &results[8]),
            0);
  for (DILRef result : results) EXPECT_EQ(result, static_cast<DILRef>(kDILRefNil));
  EXPECT_EQ(count, 0);
}

TEST_F(FakeDilDefaults, AddedEntriesGetDistinctIds) {
  int32_t first = 0;
  int32_t second = 0;
  EXPECT_EQ(PD_AddEntry(1, kDILRefNil, &first), 0);
  EXPECT_EQ(PD_AddEntry(1, kDILRefNil, &second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(PD_AddEntry(1, kDILRefNil, nullptr), kDILErrParam);
}

TEST_F(FakeDilDefaults, NewtonInfoRecordIsZeroKeptPerSessionAndNeverReused) {
  const DILNewtonInfo* first = PD_GetNewtonInfo(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FD_GetError(), 0);
  EXPECT_EQ(PD_GetNewtonInfo(1), first);
  const DILNewtonInfo* other = PD_GetNewtonInfo(2);
  EXPECT_NE(other, first);
  DILNewtonInfo zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(first, &zero, sizeof zero), 0);
  fake_dil::Reset(fake_dil::Model::kRestart);
  const DILNewtonInfo* after = PD_GetNewtonInfo(1);
  EXPECT_NE(after, first);
  EXPECT_EQ(std::memcmp(first, &zero, sizeof zero), 0) << "still readable after a reset";
}

// Reads the package from a string, `step` bytes at most per call; `fail_at` fails that call.
struct Package {
  std::string bytes;
  size_t at = 0;
  int calls = 0;
  int fail_at = -1;
  std::vector<int32_t> counts;
};

int32_t DIL2_CALL ReadPackage(void* buffer, int32_t count, void* user) {
  Package& package = *static_cast<Package*>(user);
  package.counts.push_back(count);
  if (package.calls++ == package.fail_at) return kDILErrSocket;
  size_t n = std::min(package.bytes.size() - package.at, static_cast<size_t>(count));
  std::memcpy(buffer, package.bytes.data() + package.at, n);
  package.at += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

TEST_F(FakeDilDefaults, LoadPackageReadsThroughTheReader) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t length;
    int fail_at;
    int32_t result;
    std::vector<int32_t> counts;
    std::string logged;
  };
  const Case cases[] = {
      {"whole chunks and a last short one", "abcdefghij", 10, -1, 0, {4, 4, 2}, "abcdefghij"},
      {"reader fails", "abcdefghij", 10, 1, kDILErrSocket, {4, 4}, "abcd"},
      {"reader runs dry", "abcdef", 10, -1, kDILErrTransfer, {4, 4}, "abcdef"},
      {"empty package", "", 0, -1, 0, {}, ""},
  };
  for (const Case& c : cases) {
    fake_dil::ClearLog();
    Package package;
    package.bytes = c.bytes;
    package.fail_at = c.fail_at;
    EXPECT_EQ(PD_LoadPackage(1, c.length, 4, &ReadPackage, &package), c.result) << c.what;
    EXPECT_EQ(package.counts, c.counts) << c.what;
    ASSERT_EQ(fake_dil::Count("PD_LoadPackage"), 1);
    EXPECT_EQ(fake_dil::CallsTo("PD_LoadPackage")[0].data, c.logged) << c.what;
  }
  EXPECT_EQ(PD_LoadPackage(1, 10, 0, &ReadPackage, nullptr), kDILErrParam);
  EXPECT_EQ(PD_LoadPackage(1, 10, 4, nullptr, nullptr), kDILErrParam);
}

}  // namespace
