// The double's log: what each call records, and the checks that tests run over it.
#include <cstring>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_dil/gtest.h"

namespace {

using fake_dil::Any;
using fake_dil::Bytes;
using fake_dil::NotNull;
using fake_dil::NotWritten;
using fake_dil::Out;
using testing::ElementsAre;
using testing::HasSubstr;

class FakeDilLog : public fake_dil::Test {};

TEST_F(FakeDilLog, EveryInterfaceFunctionIsInTheTable) {
  // Taking each address also proves that the library exports it.
  const std::set<std::string> interface_functions = [] {
    std::set<std::string> names;
#define FN(f) (static_cast<void>(&f), names.insert(#f))
    FN(FD_RealStartup); FN(FD_Shutdown); FN(FD_AllocatedMemory); FN(FD_GetError);
    FN(FD_IsPointerObject); FN(FD_IsImmediate); FN(FD_IsMagicPointer); FN(FD_IsInt);
    FN(FD_IsChar); FN(FD_IsNIL); FN(FD_IsBoolean); FN(FD_IsFrame); FN(FD_IsArray);
    FN(FD_IsBinary); FN(FD_IsString); FN(FD_IsSymbol); FN(FD_IsReal); FN(FD_IsLargeBinary);
    FN(FD_IsSubClass); FN(FD_GetLength); FN(FD_GetString); FN(FD_GetSymbol); FN(FD_GetChar);
    FN(FD_GetInt); FN(FD_GetReal); FN(FD_MakeInt); FN(FD_MakeReal); FN(FD_MakeChar);
    FN(FD_MakeString); FN(FD_MakeSymbol); FN(FD_MakeFrame); FN(FD_MakeArray); FN(FD_Dispose);
    FN(FD_DeepDispose); FN(FD_AppendArraySlot); FN(FD_InsertArraySlot); FN(FD_SetArraySlot);
    FN(FD_RemoveArraySlot); FN(FD_GetArraySlot); FN(FD_SetFrameSlot); FN(FD_RemoveFrameSlot);
    FN(FD_FrameHasSlot); FN(FD_GetFrameSlot); FN(FD_GetIndFrameSlot); FN(FD_GetIndFrameSlotName);
    FN(FD_GetClass); FN(FD_SetClass); FN(FD_PrintObject); FN(FD_Flatten); FN(FD_Unflatten);
    FN(CD_Startup); FN(CD_Shutdown); FN(CD_CheckADSP); FN(CD_CheckMNPSerial); FN(CD_CheckTCP);
    FN(CD_CheckCTB); FN(CD_CreateADSP); FN(CD_CreateMNPSerial); FN(CD_CreateTCP);
    FN(CD_CreateCTB); FN(CD_StartListening); FN(CD_GetState); FN(CD_Accept); FN(CD_Read);
    FN(CD_Write); FN(CD_BytesAvailable); FN(CD_FlushOutput); FN(CD_Idle); FN(CD_SetTimeout);
    FN(CD_Disconnect); FN(CD_Dispose);
    FN(PD_Startup); FN(PD_Shutdown); FN(PD_CreateSession); FN(PD_Dispose); FN(PD_Idle);
    FN(PD_SetStatusText); FN(PD_GetNewtonError); FN(PD_GetNewtonInfo); FN(PD_GetNewtonData);
    FN(PD_GetNewtonName); FN(PD_GetAllStores); FN(PD_GetDefaultStore); FN(PD_SetCurrentStore);
    FN(PD_GetAllSoups); FN(PD_SetCurrentSoup); FN(PD_GetSoupIndexes); FN(PD_GetSoupInfo);
    FN(PD_SetSoupInfo); FN(PD_CreateSoup); FN(PD_DeleteSoup); FN(PD_EmptySoup);
    FN(PD_GetEntryIDs); FN(PD_GetEntry); FN(PD_AddEntry); FN(PD_ChangeEntry); FN(PD_DeleteEntry);
    FN(PD_DeleteEntryID); FN(PD_DeleteEntryIDList); FN(PD_DeleteEntryList); FN(PD_Query);
    FN(PD_DisposeCursor); FN(PD_Entry); FN(PD_Next); FN(PD_Prev); FN(PD_Move); FN(PD_Reset);
    FN(PD_ResetToEnd); FN(PD_GotoKey); FN(PD_CountEntries); FN(PD_CallGlobalFunction);
    FN(PD_CallRootMethod); FN(PD_LoadPackage); FN(PD_LoadExtension); FN(PD_CallExtension);
    FN(PD_RemoveExtension);
#undef FN
    return names;
  }();
  std::vector<std::string> table = fake_dil::FunctionNames();
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), interface_functions);
  EXPECT_EQ(table.size(), interface_functions.size());
}

TEST_F(FakeDilLog, RecordsArgumentsResultsAndWrites) {
  DILRef frame = FD_MakeFrame();
  DILRef item = FD_MakeInt(5);
  DILRef old = FD_SetFrameSlot(frame, "name", item);
  FD_MakeArray(3, nullptr);
  const char bytes[] = {'a', 0, 'b'};
  CD_Write(7, bytes, 3);
  DILRef entry = 0;
  PD_GetEntry(9, &entry, 12);
  int32_t id = -1;
  PD_AddEntry(9, frame, &id);
  PD_Idle(0);
  char text[3];
  DILRef string = FD_MakeString("hello");
  FD_GetString(string, text, sizeof text);
  FD_MakeReal(2.5);

  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_SetFrameSlot", {frame, "name", item}));
  EXPECT_EQ(fake_dil::CallsTo("FD_SetFrameSlot")[0].result.integer, old);
  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_MakeArray", {3, nullptr}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("CD_Write", {7, Bytes(std::string_view(bytes, 3)), 3}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_GetEntry", {9, Out(entry), 12}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_AddEntry", {9, frame, Out(id)}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_Idle", {0}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_GetString", {string, Bytes("he"), 3}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_MakeReal", {2.5}));
  EXPECT_THAT(fake_dil::Names("PD_"), ElementsAre("PD_GetEntry", "PD_AddEntry", "PD_Idle"));
  EXPECT_EQ(fake_dil::Count("FD_MakeInt"), 1);
}

TEST_F(FakeDilLog, TextsAreCopiedWhenTheCallStarts) {
  char name[] = "first";
  DILRef frame = FD_MakeFrame();
  FD_SetFrameSlot(frame, name, kDILRefNil);
  std::strcpy(name, "other");
  EXPECT_TRUE(fake_dil::CalledWith("FD_SetFrameSlot", {frame, "first", kDILRefNil}));
}

TEST_F(FakeDilLog, PointerThatNothingWasWrittenThrough) {
  fake_dil::On("PD_AddEntry").Returns(kDILErrDevice);
  int32_t id = 77;
  EXPECT_EQ(PD_AddEntry(1, kDILRefNil, &id), kDILErrDevice);
  EXPECT_EQ(id, 77);
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_AddEntry", {1, kDILRefNil, NotWritten()}));
  EXPECT_FALSE(fake_dil::CalledWith("PD_AddEntry", {1, kDILRefNil, Out(77)}));
}

TEST_F(FakeDilLog, ChecksFailWithReasonAndLog) {
  DILRef frame = FD_MakeFrame();
  FD_FrameHasSlot(frame, "a");
  FD_FrameHasSlot(frame, "b");

  struct Case {
    const char* what;
    std::string failure;
    const char* reason;
  };
  const Case cases[] = {
      {"twice", fake_dil::CheckCalledOnceWith("FD_FrameHasSlot", {frame, "a"}), "found 2 calls"},
      {"other text", fake_dil::CheckCalledWith("FD_FrameHasSlot", {frame, "c"}),
       "argument 1 is \"b\", expected \"c\""},
      {"never", fake_dil::CheckCalledWith("FD_MakeInt", {Any()}), "FD_MakeInt was not called"},
      {"arity", fake_dil::CheckCalledWith("FD_FrameHasSlot", {frame}), "takes 2 arguments"},
      {"called", fake_dil::CheckNotCalled("FD_MakeFrame"), "found 1"},
      {"order", fake_dil::CheckInOrder({"FD_FrameHasSlot", "FD_MakeFrame"}), "call 1 of the sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.failure, HasSubstr(c.reason)) << c.what;
    EXPECT_THAT(c.failure, HasSubstr("#2 FD_FrameHasSlot(")) << c.what << ": the log is printed";
  }
  EXPECT_EQ(fake_dil::CheckNotCalled("FD_MakeInt"), "");
  EXPECT_EQ(fake_dil::CountWith("FD_FrameHasSlot", {frame, Any()}), 2);
  EXPECT_TRUE(fake_dil::InOrder({"FD_MakeFrame", {"FD_FrameHasSlot", {frame, "b"}}}));
  EXPECT_FALSE(fake_dil::InOrder({{"FD_FrameHasSlot", {frame, "b"}}, {"FD_FrameHasSlot", {frame, "a"}}}));
}

TEST_F(FakeDilLog, SignedAndUnsignedLiteralsMatchTheSameBits) {
  CD_SetTimeout(0xFFFFFFFFu, -1);
  EXPECT_TRUE(fake_dil::CalledOnceWith("CD_SetTimeout", {-1, 0xFFFFFFFFu}));
}

TEST_F(FakeDilLog, UnrecordedCallsRunTheDefaultUnloggedAndUnscripted) {
  fake_dil::On("FD_MakeFrame").Returns(0x1235);
  DILRef frame;
  {
    fake_dil::Unrecorded quiet;
    frame = FD_MakeFrame();
  }
  EXPECT_EQ(fake_dil::Count("FD_MakeFrame"), 0);
  EXPECT_NE(frame, 0x1235u);
  EXPECT_NE(FD_IsFrame(frame), 0);
  EXPECT_EQ(FD_MakeFrame(), 0x1235u);
}

TEST_F(FakeDilLog, CallsNestedInAHookAreLoggedInTheOrderTheyStart) {
  fake_dil::On("PD_GetEntry").Does([](fake_dil::Invocation& call) {
    DILRef frame = FD_MakeFrame();
    call.Write(frame);
    call.Return(0);
  });
  DILRef entry = 0;
  EXPECT_EQ(PD_GetEntry(3, &entry, 1), 0);
  EXPECT_THAT(fake_dil::Names(), ElementsAre("PD_GetEntry", "FD_MakeFrame"));
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_GetEntry", {3, Out(entry), 1}));
  EXPECT_TRUE(fake_dil::Calls()[0].scripted);
  FD_DeepDispose(entry);
}

TEST_F(FakeDilLog, DescribesEachCallOnOneLine) {
  DILRef entry = 0;
  PD_GetEntry(0x10, &entry, -2);
  FD_MakeString("a\"b");
  std::string log = fake_dil::LogText();
  EXPECT_THAT(log, HasSubstr("#0 PD_GetEntry(0x00000010, ptr->0x"));
  EXPECT_THAT(log, HasSubstr(", -2) -> 0\n"));
  EXPECT_THAT(log, HasSubstr("#1 FD_MakeString(\"a\\\"b\") -> 0x"));
  fake_dil::ClearLog();
  EXPECT_TRUE(fake_dil::Calls().empty());
  FD_DeepDispose(entry);
}

}  // namespace
