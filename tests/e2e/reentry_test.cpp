// A custom pipe whose event disconnects its session, or connects it to a second device's pipe,
// while a session call runs on our DIL2, with the session holding the pipe's last lock: the pipe
// outlives the callback and the call, the call ends with kDILErrSessionClosed, and a session
// connected from the event goes on working.
#include <memory>
#include <string>

#include "dil2.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

enum class Transfer { kRead, kWrite, kAvailable, kFlush };
enum class Nested { kDisconnect, kConnectOther };

struct ReentryCase {
  const char* name;
  Transfer transfer;
  Nested nested;
};

const ReentryCase kCases[] = {
    {"ReadBytesDisconnects", Transfer::kRead, Nested::kDisconnect},
    {"WriteBytesDisconnects", Transfer::kWrite, Nested::kDisconnect},
    {"BytesAvailableDisconnects", Transfer::kAvailable, Nested::kDisconnect},
    {"FlushDisconnects", Transfer::kFlush, Nested::kDisconnect},
    {"ReadBytesConnectsAnotherPipe", Transfer::kRead, Nested::kConnectOther},
    {"WriteBytesConnectsAnotherPipe", Transfer::kWrite, Nested::kConnectOther},
    {"BytesAvailableConnectsAnotherPipe", Transfer::kAvailable, Nested::kConnectOther},
    {"FlushConnectsAnotherPipe", Transfer::kFlush, Nested::kConnectOther},
};

class ReentryTest : public E2eTest, public ::testing::WithParamInterface<ReentryCase> {
 protected:
  // A NewtonDILPipe subclass whose events carry the bytes over `link`; when `reentrant`, the
  // event of the case's transfer first runs the nested call, once, on its first raise after arming.
  void DefineLinkPipe(const char* name, sim::MemoryLink& link, bool reentrant) {
    void* user = link.CallbackUser();
    auto nested = [this, reentrant](Transfer t) {
      if (!reentrant || !armed_ || GetParam().transfer != t) return;
      armed_ = false;
      if (GetParam().nested == Nested::kDisconnect) {
        Call<void>(session_, kDisconnect);
      } else {
        other_link_ = &NewLink();
        DefineLinkPipe("OtherPipe", *other_link_, false);
        host::Ref other = host().make("OtherPipe");
        ASSERT_TRUE(Call<bool>(other, kOpenCustom));
        other_device_ = std::make_unique<DeviceRunner>(SmallDevice());
        other_device_->ServeLink(*other_link_);
        connected_other_ = Call<bool>(session_, kConnect, other);
      }
    };
    host()
        .defineClass(name, "NewtonDILPipe")
        .on("BytesAvailable", [nested, user](host::Borrowed, int32_t* count) -> int32_t {
          nested(Transfer::kAvailable);
          return sim::MemoryLink::AvailableProc(count, user);
        })
        .on("ReadBytes", [nested, user](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          nested(Transfer::kRead);
          return sim::MemoryLink::ReadProc(data.address(), count, user);
        })
        .on("WriteBytes", [nested, user](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          nested(Transfer::kWrite);
          return sim::MemoryLink::WriteProc(data.address(), count, user);
        })
        .on("Flush", [nested](host::Borrowed) -> int32_t {
          nested(Transfer::kFlush);
          return 0;
        });
  }

  void TearDown() override {
    session_.reset();
    if (other_device_) {
      EXPECT_STREQ(sim::SessionEndName(other_device_->Finish()), sim::SessionEndName(sim::SessionEnd::kDisconnected));
    }
    E2eTest::TearDown();
    other_device_.reset();
  }

  host::Ref session_;
  bool armed_ = false;
  bool connected_other_ = false;
  sim::MemoryLink* other_link_ = nullptr;
  std::unique_ptr<DeviceRunner> other_device_;
};

TEST_P(ReentryTest, PipeFreedUnderItsOwnCallback) {  // the callback read the pipe after its event freed it
  const ReentryCase& c = GetParam();
  sim::MemoryLink& link = NewLink();
  DefineLinkPipe("ReentrantPipe", link, true);
  runner().ServeLink(link);
  {
    host::Ref pipe = host().make("ReentrantPipe");
    ASSERT_TRUE(Call<bool>(pipe, kOpenCustom));
    session_ = Call(pipe, kNewSessionWith, handler());
    ASSERT_TRUE(session_) << host().get<int32_t>(pipe, "Error");
  }  // the session holds the pipe's last lock

  armed_ = true;
  EXPECT_FALSE(Call(session_, kGetStores));
  EXPECT_FALSE(armed_) << "the nested call ran";
  EXPECT_EQ(SessionError(session_), kDILErrSessionClosed);
  EXPECT_EQ(reports(), std::vector<int32_t>{kDILErrSessionClosed});

  // The first device was cut off without a word: it sees its link end.
  link.desktop().Close(sim::CloseMode::kEnd);
  ExpectDeviceEnd(sim::SessionEnd::kLinkClosed);
  if (c.nested == Nested::kDisconnect) {
    EXPECT_FALSE(host().get<host::Ref>(session_, "Pipe"));
    EXPECT_FALSE(Call(session_, kGetStores));
  } else {
    ASSERT_TRUE(connected_other_);
    host::Ref stores = Call(session_, kGetStores);
    ASSERT_TRUE(stores) << SessionError(session_);
    EXPECT_EQ(Length(stores), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, ReentryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReentryCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
