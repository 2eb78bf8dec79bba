// NewtonDILSession's store, soup and entry methods through the host on the DIL2 test double: one
// table of every method, run through success, library failure, each missing argument, a
// disconnected session, and shared references.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dil/gtest.h"
#include "sessions/session_ops_fixture.h"

static_assert(sizeof(void*) == 4);

namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::Match;
using fake_dil::NotCalled;
using fake_dil::Out;
using session_ops_testing::kHandle;

constexpr int32_t kInteger = 7;  // every Integer argument

// host: the declared parameters ('O' object, 'i' Integer, 'r' ByRef Integer).
// library: the arguments after the handle ('o' where to write the result, 'O' the next object's
// reference, 'i' the Integer, 'z' a 0, 'r' the address of the caller's variable).
// A row whose library arguments have an 'o' is a fetch; otherwise it gives a Boolean.
struct Row {
  const char* declaration;
  const char* library;
  const char* host;
  const char* library_args;
};

const Row kRows[] = {
    {"GetNewtonData() as NewtonDILObject", "PD_GetNewtonData", "", "o"},
    {"GetNewtonName() as NewtonDILObject", "PD_GetNewtonName", "", "o"},
    {"GetStores() as NewtonDILObject", "PD_GetAllStores", "", "o"},
    {"GetDefaultStore() as NewtonDILObject", "PD_GetDefaultStore", "", "o"},
    {"SetCurrentStore(store as NewtonDILObject) as Boolean", "PD_SetCurrentStore", "O", "Oz"},
    {"SetCurrentStore(store as NewtonDILObject, storeInfo as Integer) as Boolean", "PD_SetCurrentStore", "Oi", "Oi"},
    {"GetSoups() as NewtonDILObject", "PD_GetAllSoups", "", "o"},
    {"GetSoupIndexes() as NewtonDILObject", "PD_GetSoupIndexes", "", "o"},
    {"GetSoupInfo() as NewtonDILObject", "PD_GetSoupInfo", "", "o"},
    {"SetSoupInfo(info as NewtonDILObject) as Boolean", "PD_SetSoupInfo", "O", "O"},
    {"SetCurrentSoup(soupName as NewtonDILObject) as Boolean", "PD_SetCurrentSoup", "O", "O"},
    {"CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean", "PD_CreateSoup", "OO", "OO"},
    {"DeleteSoup() as Boolean", "PD_DeleteSoup", "", ""},
    {"EmptySoup() as Boolean", "PD_EmptySoup", "", ""},
    {"GetEntryIDs() as NewtonDILObject", "PD_GetEntryIDs", "", "o"},
    {"GetEntry(id as Integer) as NewtonDILObject", "PD_GetEntry", "i", "oi"},
    {"AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean", "PD_AddEntry", "Or", "Or"},
    {"ChangeEntry(item as NewtonDILObject) as Boolean", "PD_ChangeEntry", "O", "O"},
    {"DeleteEntry(item as NewtonDILObject) as Boolean", "PD_DeleteEntry", "O", "O"},
    {"DeleteEntryID(id as NewtonDILObject) as Boolean", "PD_DeleteEntryID", "O", "O"},
    {"DeleteEntryIDList(idList as NewtonDILObject) as Boolean", "PD_DeleteEntryIDList", "O", "O"},
    {"DeleteEntryList(itemList as NewtonDILObject) as Boolean", "PD_DeleteEntryList", "O", "O"},
};

bool IsFetch(const Row& row) { return std::string(row.library_args).find('o') != std::string::npos; }

class SessionSoupsTest : public session_ops_testing::SessionOpsTest {
 protected:
  // The arguments of one call of `row`: a fresh symbol for each object (or nil / a valueless
  // object at position `missing`), kInteger, and &id_.
  struct Call {
    std::vector<host::Ref> objects;
    std::vector<host::Arg> args;
  };
  Call Arguments(const host::Ref& session, const Row& row, int missing = -1, bool valueless = false) {
    Call call;
    int object = 0;
    for (const char* p = row.host; *p; ++p) {
      if (*p == 'O') {
        host::Ref made = object == missing ? (valueless ? Valueless(session) : host::Ref())
                                           : Symbol(session, ("s" + std::to_string(object)).c_str());
        call.objects.push_back(std::move(made));
        ++object;
      }
    }
    object = 0;
    for (const char* p = row.host; *p; ++p) {
      if (*p == 'O') call.args.emplace_back(call.objects[object++]);
      if (*p == 'i') call.args.emplace_back(kInteger);
      if (*p == 'r') call.args.emplace_back(&id_);
    }
    fake_dil::ClearLog();
    return call;
  }

  // What the library must have received after the handle; `result` is the fetched reference.
  std::vector<Match> Expected(int32_t handle, const Row& row, const Call& call, Match result) {
    std::vector<Match> out = {handle};
    size_t object = 0;
    for (const char* p = row.library_args; *p; ++p) {
      switch (*p) {
        case 'o': out.push_back(result); break;
        case 'O': out.push_back(ID(call.objects[object++])); break;
        case 'i': out.push_back(kInteger); break;
        case 'z': out.push_back(0); break;
        case 'r': {
          uint32_t address = Address(&id_);
          out.push_back(fake_dil::That([address](const fake_dil::Arg& a) { return a.integer == address; },
                                       "the caller's id variable"));
          break;
        }
      }
    }
    return out;
  }

  host::CallResult Run(const host::Ref& session, const Row& row, const Call& call) {
    return host().callMethod(session, row.declaration, call.args, host::Want::kAny);
  }

  int32_t id_ = -1;
};

TEST_F(SessionSoupsTest, EachMethodCallsItsFunctionAndRecordsSuccess) {
  host::Ref session = Connected();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.declaration);
    id_ = -1;
    Call call = Arguments(session, row);
    LeaveError(session, kDILErrTimeout);
    const int session_locks = session->lockCount();
    host::CallResult result = Run(session, row, call);
    EXPECT_EQ(fake_dil::Names("PD_"), std::vector<std::string>{row.library});
    EXPECT_EQ(Error(session), 0);
    EXPECT_TRUE(reports_.empty());
    if (IsFetch(row)) {
      ASSERT_FALSE(result.value.isNil());
      EXPECT_TRUE(CalledOnceWith(row.library, Expected(kHandle, row, call, Out(ID(result.value)))));
      EXPECT_EQ(SessionOf(result.value), session.raw());
      EXPECT_EQ(session->lockCount(), session_locks + 1);  // the result holds its session
    } else {
      EXPECT_TRUE(result.boolean);
      EXPECT_TRUE(CalledOnceWith(row.library, Expected(kHandle, row, call, Any())));
    }
    if (std::string(row.library) == "PD_AddEntry") {
      EXPECT_EQ(id_, fake_dil::CallsTo("PD_AddEntry")[0].args[2].out);  // written by the library alone
      EXPECT_NE(id_, -1);
    }
  }
}

TEST_F(SessionSoupsTest, EachMethodRecordsAndReportsALibraryFailure) {
  host::Ref session = Connected();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.declaration);
    id_ = -1;
    Call call = Arguments(session, row);
    int objects = host().liveInstances("NewtonDILObject");
    reports_.clear();
    fake_dil::On(row.library).Returns(kDILErrUnexpected);
    host::CallResult result = Run(session, row, call);
    EXPECT_EQ(Error(session), kDILErrUnexpected);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].safe);
    EXPECT_TRUE(result.value.isNil());
    EXPECT_FALSE(result.boolean);
    EXPECT_EQ(host().liveInstances("NewtonDILObject"), objects);  // no result object
    EXPECT_EQ(id_, -1);
  }
  // A device error is replaced by the device's own code.
  fake_dil::On("PD_DeleteSoup").Returns(kDILErrDevice);
  fake_dil::On("PD_GetNewtonError").Returns(-48402);
  EXPECT_FALSE(host().call<bool>(session, "DeleteSoup() as Boolean"));
  EXPECT_TRUE(CalledOnceWith("PD_GetNewtonError", {kHandle}));
  EXPECT_EQ(Error(session), -48402);
}

// Every object argument is required: nil, or an object without a value, gives -50 and no call.
TEST_F(SessionSoupsTest, EachMissingObjectArgumentGivesMinus50WithoutACall) {
  host::Ref session = Connected();
  for (const Row& row : kRows) {
    const std::string params = row.host;
    const int objects = static_cast<int>(std::count(params.begin(), params.end(), 'O'));
    for (int missing = 0; missing < objects; ++missing) {
      for (bool valueless : {false, true}) {
        SCOPED_TRACE(std::string(row.declaration) + " object " + std::to_string(missing) +
                     (valueless ? " without a value" : " nil"));
        id_ = -1;
        Call call = Arguments(session, row, missing, valueless);
        reports_.clear();
        host::CallResult result = Run(session, row, call);
        EXPECT_TRUE(NotCalled(row.library));
        EXPECT_EQ(Error(session), kDILErrParam);
        EXPECT_EQ(reports_.size(), 1u);
        EXPECT_FALSE(result.boolean);
        EXPECT_EQ(id_, -1);
      }
    }
  }
}

TEST_F(SessionSoupsTest, DisconnectedSessionPassesHandleZeroAndRecordsTheResult) {
  host::Ref session = Disconnected();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.declaration);
    Call call = Arguments(session, row);
    host::CallResult result = Run(session, row, call);
    EXPECT_TRUE(CalledOnceWith(row.library, Expected(0, row, call, Any())));
    EXPECT_EQ(Error(session), 0);
    fake_dil::ClearLog();
    fake_dil::On(row.library).Returns(kDILErrBadSession);
    result = Run(session, row, call);
    EXPECT_EQ(Error(session), kDILErrBadSession);
  }
}

TEST_F(SessionSoupsTest, SamePointerReferenceGivesTheSameObject) {
  host::Ref session = Connected();
  DILRef frame = 0;
  {
    fake_dil::Unrecorded quiet;
    frame = FD_MakeFrame();
  }
  fake_dil::On("PD_GetSoupInfo").Writes(frame);
  fake_dil::On("PD_GetEntry").Writes(frame);
  host::Ref first = host().call<host::Ref>(session, "GetSoupInfo() as NewtonDILObject");
  host::Ref second = host().call<host::Ref>(session, "GetEntry(id as Integer) as NewtonDILObject", 3);
  ASSERT_FALSE(first.isNil());
  EXPECT_EQ(first.raw(), second.raw());
  EXPECT_EQ(first->lockCount(), 2);
  EXPECT_EQ(ID(first), static_cast<int32_t>(frame));
  first.reset();
  second.reset();
  EXPECT_EQ(fake_dil::CountWith("FD_DeepDispose", {frame}), 1);
}

// The host cannot make the result object: nil, with -108 recorded and the fetched object given
// back to the library.
TEST_F(SessionSoupsTest, FetchWithoutAnInstanceRecordsMinus108) {
  host::Ref session = Connected();
  host().failOnCall("PluginNewInstance", 1);
  host::Ref result = host().call<host::Ref>(session, "GetNewtonData() as NewtonDILObject");
  EXPECT_TRUE(result.isNil());
  EXPECT_EQ(Error(session), kDILErrMemory);
  EXPECT_EQ(reports_.size(), 1u);
  int64_t fetched = fake_dil::CallsTo("PD_GetNewtonData")[0].args[1].out;
  EXPECT_EQ(fake_dil::CountWith("FD_DeepDispose", {static_cast<uint32_t>(fetched)}), 1);
}

}  // namespace
