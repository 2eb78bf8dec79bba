// Scripts: results once, N times or always, out-pointers, FD_GetError, and hooks that run the
// callbacks a call was given.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_dil/gtest.h"

namespace {

using fake_dil::Invocation;
using testing::ElementsAre;

class FakeDilScript : public fake_dil::Test {};

TEST_F(FakeDilScript, ResultsAreUsedInOrderThenTheDefaultReturns) {
  fake_dil::On("CD_Accept").Returns(kDILErrTimeout);
  fake_dil::On("CD_Accept").Returns(kDILErrPeerClosed).Times(2);
  fake_dil::On("CD_Idle").Returns(kDILErrPipeState).Always();
  std::vector<int32_t> accepts;
  for (int i = 0; i < 4; ++i) accepts.push_back(CD_Accept(5));
  EXPECT_THAT(accepts, ElementsAre(kDILErrTimeout, kDILErrPeerClosed, kDILErrPeerClosed, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CD_Idle(5), kDILErrPipeState);
}

TEST_F(FakeDilScript, ResultsOfEveryType) {
  DILNewtonInfo info{};
  info.newtonID = 0x01020304;
  info.targetProtocol = 10;
  fake_dil::On("FD_GetReal").Returns(-2.25);
  fake_dil::On("FD_GetSymbol").Returns("Name");
  fake_dil::On("PD_GetNewtonInfo").Returns(info);
  fake_dil::On("FD_MakeFrame").Returns(kDILRefNil);
  EXPECT_EQ(FD_GetReal(FD_MakeInt(1)), -2.25);
  EXPECT_STREQ(FD_GetSymbol(kDILRefNil), "Name");
  const DILNewtonInfo* record = PD_GetNewtonInfo(4);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->newtonID, 0x01020304u);
  EXPECT_EQ(record->targetProtocol, 10u);
  EXPECT_EQ(FD_MakeFrame(), static_cast<DILRef>(kDILRefNil));
}

TEST_F(FakeDilScript, WrittenValuesReplaceTheCall) {
  int32_t start = fake_dil::AllocatedMemory();
  fake_dil::On("PD_GetEntry").Writes(0x4321);
  fake_dil::On("CD_CreateTCP").Writes(0x99).Returns(0);
  fake_dil::On("CD_BytesAvailable").Writes(12);
  DILRef entry = 0;
  DILPipe pipe = 0;
  int32_t available = 0;
  EXPECT_EQ(PD_GetEntry(1, &entry, 3), 0);
  EXPECT_EQ(CD_CreateTCP(&pipe, 3679), 0);
  EXPECT_EQ(CD_BytesAvailable(pipe, &available), 0);
  EXPECT_EQ(entry, 0x4321u);
  EXPECT_EQ(pipe, 0x99u);
  EXPECT_EQ(available, 12);
  EXPECT_EQ(fake_dil::AllocatedMemory(), start) << "the default's fresh entry was not made";
}

TEST_F(FakeDilScript, BytesForBuffers) {
  fake_dil::On("CD_Read").WritesBytes(std::string("\x01\x02\x03\x04\x05", 5));
  fake_dil::On("FD_GetString").WritesBytes("abcdef").Returns(kDILErrBufferTooSmall);
  unsigned char read[4] = {9, 9, 9, 9};
  EXPECT_EQ(CD_Read(1, read, 3), 0);
  EXPECT_THAT(read, ElementsAre(1, 2, 3, 9)) << "never past the count";
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(FD_GetString(kDILRefNil, text, sizeof text), kDILErrBufferTooSmall);
  EXPECT_STREQ(text, "abc");
  EXPECT_TRUE(fake_dil::CalledOnceWith("CD_Read", {1, fake_dil::Bytes("\x01\x02\x03"), 3}));
}

TEST_F(FakeDilScript, WhatGetErrorGivesAfterACall) {
  DILRef string = FD_MakeString("s");
  struct Case {
    const char* what;
    void (*script)();
    void (*call)(DILRef);
    int32_t error;
  };
  const Case cases[] = {
      {"replaced value call", [] { fake_dil::On("FD_GetInt").Returns(7); },
       [](DILRef ref) { FD_GetInt(ref); }, 0},
      {"replaced value call with an error", [] { fake_dil::On("FD_GetInt").Returns(0).SetsError(kDILErrWrongKind); },
       [](DILRef) { FD_GetInt(FD_MakeInt(1)); }, kDILErrWrongKind},
      {"replaced code call", [] { fake_dil::On("FD_Dispose").Returns(kDILErrBadRef); },
       [](DILRef ref) { FD_Dispose(ref); }, kDILErrBadRef},
      {"error alone lets the default run", [] { fake_dil::On("FD_GetLength").SetsError(kDILErrMemory); },
       [](DILRef ref) { EXPECT_EQ(FD_GetLength(ref), 4); }, kDILErrMemory},
      {"hook running the default", [] { fake_dil::On("FD_GetInt").Does([](Invocation& c) { c.RunDefault(); }); },
       [](DILRef ref) { FD_GetInt(ref); }, kDILErrWrongKind},
      {"scripted FD_GetError", [] { fake_dil::On("FD_GetError").Returns(kDILErrNoSlot); },
       [](DILRef) {}, kDILErrNoSlot},
      {"PD_GetNewtonInfo replaced", [] { fake_dil::On("PD_GetNewtonInfo").Returns(nullptr).SetsError(kDILErrBadSession); },
       [](DILRef) { EXPECT_EQ(PD_GetNewtonInfo(2), nullptr); }, kDILErrBadSession},
  };
  for (const Case& c : cases) {
    c.script();
    c.call(string);
    EXPECT_EQ(FD_GetError(), c.error) << c.what;
    FD_GetLength(string);  // a real call: the model's code again
    EXPECT_EQ(FD_GetError(), 0) << c.what;
  }
}

TEST_F(FakeDilScript, CallsTheCallerDoesNotSeeKeepWhatGetErrorGives) {
  FD_GetInt(FD_MakeString("s"));
  ASSERT_EQ(FD_GetError(), kDILErrWrongKind);
  {
    fake_dil::Unrecorded quiet;
    FD_Dispose(FD_MakeFrame());
  }
  fake_dil::AllocatedMemory();
  EXPECT_EQ(FD_GetError(), kDILErrWrongKind);
}

TEST_F(FakeDilScript, HookRunsTheSessionTransferCallbacks) {
  struct Wire {
    std::string written;
    int32_t avail_calls = 0;
  } wire;
  auto read = [](void* buffer, int32_t count, void* user) -> int32_t {
    std::memset(buffer, 'r', static_cast<size_t>(count));
    return 0;
  };
  auto available = [](int32_t* count, void* user) -> int32_t {
    ++static_cast<Wire*>(user)->avail_calls;
    *count = 8;
    return 0;
  };
  auto write = [](const void* buffer, int32_t count, void* user) -> int32_t {
    if (count > 0) static_cast<Wire*>(user)->written.append(static_cast<const char*>(buffer), count);
    return 0;
  };
  std::string read_back;
  fake_dil::On("PD_CreateSession").Does([&read_back](Invocation& call) {
    void* user = call.Arg<void*>(4);
    int32_t count = 0;
    call.Arg<DILSessionAvailableProc>(2)(&count, user);
    std::vector<char> bytes(static_cast<size_t>(count));
    call.Arg<DILSessionReadProc>(1)(bytes.data(), count, user);
    read_back.assign(bytes.begin(), bytes.end());
    call.Arg<DILSessionWriteProc>(3)("newtdock", 8, user);
    call.Arg<DILSessionWriteProc>(3)(nullptr, -1, user);
  });
  fake_dil::On("PD_CreateSession").Does([](Invocation& call) {
    call.Arg<DILSessionWriteProc>(3)("x", 1, call.Arg<void*>(4));
    call.Return(kDILErrHandshake);
  });

  DILSession session = 0;
  EXPECT_EQ(PD_CreateSession(&session, read, available, write, &wire, ""), 0);
  EXPECT_NE(session, 0u) << "the default followed the hook";
  EXPECT_EQ(read_back, "rrrrrrrr");
  EXPECT_EQ(wire.avail_calls, 1);
  DILSession second = 0;
  EXPECT_EQ(PD_CreateSession(&second, read, available, write, &wire, ""), kDILErrHandshake);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(wire.written, "newtdockx");
  EXPECT_TRUE(fake_dil::CalledWith("PD_CreateSession",
                                   {fake_dil::NotWritten(), fake_dil::NotNull(), fake_dil::NotNull(),
                                    fake_dil::NotNull(), fake_dil::NotNull(), ""}));
}

TEST_F(FakeDilScript, HookFeedsThePrintCallbackInPlaceOfTheModel) {
  fake_dil::On("FD_PrintObject").Does([](Invocation& call) {
    auto print = call.Arg<DILPrintProc>(2);
    print("{a: 1}", 0, call.Arg<void*>(3));
    print(call.Arg<const char*>(1), 0, call.Arg<void*>(3));
    call.Return(0);
  });
  std::vector<std::string> pieces;
  auto collect = [](const char* text, int32_t, void* user) -> int32_t {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
    return 0;
  };
  EXPECT_EQ(FD_PrintObject(kDILRefNil, "\r\n", collect, &pieces), 0);
  EXPECT_THAT(pieces, ElementsAre("{a: 1}", "\r\n"));
}

TEST_F(FakeDilScript, InventedReferencesDoNotConfuseTheModel) {
  constexpr DILRef kInvented = 0x7FFFF001;
  int32_t start = fake_dil::AllocatedMemory();
  fake_dil::On("FD_MakeFrame").Returns(kInvented);
  DILRef frame = FD_MakeFrame();
  EXPECT_EQ(frame, kInvented);
  EXPECT_EQ(FD_IsFrame(frame), 0);
  EXPECT_EQ(FD_GetError(), kDILErrBadRef);
  EXPECT_EQ(FD_SetFrameSlot(frame, "a", FD_MakeInt(1)), static_cast<DILRef>(kDILRefNil));
  EXPECT_EQ(FD_GetError(), kDILErrBadRef);
  EXPECT_EQ(FD_DeepDispose(frame), kDILErrBadRef);
  EXPECT_EQ(fake_dil::AllocatedMemory(), start);
}

TEST_F(FakeDilScript, UnusedScriptsAreListed) {
  fake_dil::On("CD_Idle").Returns(1).Times(2);
  fake_dil::On("CD_Accept").Returns(1).Always();
  fake_dil::On("PD_Idle").Returns(1);
  CD_Idle(1);
  PD_Idle(1);
  EXPECT_THAT(fake_dil::UnusedScripts(), ElementsAre("CD_Idle"));
  fake_dil::Reset();
  EXPECT_TRUE(fake_dil::UnusedScripts().empty());
  EXPECT_EQ(CD_Idle(1), 0);
}

TEST_F(FakeDilScript, HookThatResetsTheDoubleEndsItsCallCleanly) {
  fake_dil::On("CD_Idle").Does([](Invocation&) { fake_dil::Reset(); }).Returns(5).SetsError(1);
  FD_MakeFrame();
  EXPECT_EQ(CD_Idle(1), 0) << "its script is gone: the default answers";
  EXPECT_TRUE(fake_dil::Calls().empty());
  EXPECT_EQ(CD_Idle(1), 0);
  EXPECT_EQ(fake_dil::Count("CD_Idle"), 1);
}

TEST_F(FakeDilScript, UnknownFunctionNameThrows) {
  EXPECT_THROW(fake_dil::On("FD_MakeFrames"), std::invalid_argument);
}

}  // namespace
