// One typical session over each transport: a TCP pipe, and a custom pipe whose ReadBytes,
// WriteBytes, BytesAvailable and Flush events carry the bytes to the simulated Newton over an
// in-memory link. Results are checked against the device.
#include <algorithm>
#include <string>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

enum class Transport {
  kTcp,
  kCustom,          // WriteBytes sends at once
  kBufferedCustom,  // WriteBytes keeps the bytes until Flush sends them
};

class TransportTest : public E2eTest, public ::testing::WithParamInterface<Transport> {
 protected:
  // Event calls and bytes of the custom pipe.
  struct Traffic {
    int reads = 0, writes = 0, avails = 0, flushes = 0;
    uint64_t read_bytes = 0, written_bytes = 0;
  };

  Traffic traffic_;
  std::vector<uint8_t> pending_;  // bytes a buffering pipe holds until Flush

  // A NewtonDILPipe subclass whose events move the bytes over `link`; each event yields 0 for a
  // transfer done and the link's code for one that failed.
  void DefineLinkPipe(sim::MemoryLink& link, Traffic& t, const char* name = "LinkPipe", bool buffered = false) {
    void* user = link.CallbackUser();
    std::vector<uint8_t>* pending = &pending_;
    host().defineClass(name, "NewtonDILPipe")
        .on("BytesAvailable", [&t, user](host::Borrowed, int32_t* count) -> int32_t {
          ++t.avails;
          return sim::MemoryLink::AvailableProc(count, user);
        })
        .on("ReadBytes", [&t, user](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          ++t.reads;
          int32_t r = sim::MemoryLink::ReadProc(data.address(), count, user);
          if (r == 0) t.read_bytes += static_cast<uint64_t>(count);
          return r;
        })
        .on("WriteBytes", [&t, user, buffered, pending](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          ++t.writes;
          if (buffered) {
            std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
            pending->insert(pending->end(), bytes.begin(), bytes.end());
            t.written_bytes += static_cast<uint64_t>(count);
            return 0;
          }
          int32_t r = sim::MemoryLink::WriteProc(data.address(), count, user);
          if (r == 0) t.written_bytes += static_cast<uint64_t>(count);
          return r;
        })
        .on("Flush", [&t, user, pending](host::Borrowed) -> int32_t {
          ++t.flushes;
          if (pending->empty()) return 0;
          int32_t r = sim::MemoryLink::WriteProc(pending->data(), static_cast<int32_t>(pending->size()), user);
          pending->clear();
          return r;
        });
  }

  // Stores, the Names soup walked through a cursor, an entry added and read back, a global
  // function and a package, each checked against the device.
  void TypicalSession(const host::Ref& session) {
    host::Ref stores = Call(session, kGetStores);
    ASSERT_TRUE(stores) << SessionError(session);
    EXPECT_EQ(Length(stores), 2);
    EXPECT_EQ(Text(Slot(Elem(stores, 1), "name")), "Storage Card");

    host::Ref names = Str(session, "Names");
    ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, names));
    size_t on_device = 0;
    WithDevice([&](sim::Device& d) { on_device = d.DefaultStore()->FindSoup("Names")->entries.size(); });
    host::Ref query = Frame(session);
    SetSlot(query, "indexPath", Sym(session, "sortOn"));
    host::Ref cursor = Call(session, kQuerySoup, names, query);
    ASSERT_TRUE(cursor) << SessionError(session);
    EXPECT_EQ(Call<int32_t>(cursor, kEntryCount), static_cast<int32_t>(on_device));
    size_t walked = 0;
    for (host::Ref e = Call(cursor, kCurrentEntry); e && !Call<bool>(e, "IsNIL() as Boolean") && walked < 1000;
         e = Call(cursor, kNextEntry)) {
      EXPECT_TRUE(Call<bool>(e, kHasFrameSlot, "sortOn"));
      ++walked;
    }
    EXPECT_EQ(walked, on_device);
    Call<void>(cursor, kCursorClose);

    host::Ref entry = Frame(session);
    SetSlot(entry, "sortOn", Str(session, "Transport Test"));
    int32_t id = -1;
    ASSERT_TRUE(Call<bool>(session, kAddEntry, entry, &id)) << SessionError(session);
    host::Ref back = Call(session, kGetEntry, id);
    ASSERT_TRUE(back);
    EXPECT_EQ(Text(Slot(back, "sortOn")), "Transport Test");

    host::Ref word = Str(session, "Dock");
    host::Ref length = Call(session, kCallGlobalFunction, "StrLen", Array(session, {&word}));
    ASSERT_TRUE(length) << SessionError(session);
    EXPECT_EQ(Number(length), 4);
    LoadAPackage(session);
    EXPECT_TRUE(reports().empty());
  }

  void LoadAPackage(const host::Ref& session) {
    std::vector<uint8_t> package = sim::MakePackage("e2e:transport", std::vector<uint8_t>(1500, 0xA5));
    host::Ref reader = Reader(package);
    EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 512, reader))
        << SessionError(session);
    bool installed = false;
    WithDevice([&](sim::Device& d) {
      for (const sim::Package& p : d.DefaultStore()->packages) installed = installed || p.bytes == package;
    });
    EXPECT_TRUE(installed);
  }

  // A session over a custom pipe on a new memory link, with the device serving its other end.
  host::Ref CustomSession(bool buffered) {
    link_ = &NewLink();
    DefineLinkPipe(*link_, traffic_, "LinkPipe", buffered);
    custom_pipe_ = host().make("LinkPipe");
    EXPECT_TRUE(Call<bool>(custom_pipe_, kOpenCustom));
    EXPECT_EQ(host().get<int32_t>(custom_pipe_, "ConnectionType"), -1);
    EXPECT_EQ(host().get<int32_t>(custom_pipe_, "CD_Handle"), 0);
    EXPECT_FALSE(Call<bool>(custom_pipe_, kListen)) << "a custom pipe has nothing to listen on";
    runner().ServeLink(*link_);
    host::Ref session = Call(custom_pipe_, kNewSessionWith, handler());
    EXPECT_TRUE(session) << host().get<int32_t>(custom_pipe_, "Error");
    return session;
  }

  // Every byte went through the events.
  void ExpectTrafficThroughEvents() {
    EXPECT_GT(traffic_.reads, 0);
    EXPECT_GT(traffic_.writes, 0);
    EXPECT_GT(traffic_.avails, 0);
    EXPECT_GT(traffic_.flushes, 0);
    EXPECT_TRUE(pending_.empty()) << "every byte written was flushed";
    EXPECT_EQ(traffic_.written_bytes, link_->BytesFromDesktop());
    EXPECT_GT(traffic_.read_bytes, 0u);
    EXPECT_LE(traffic_.read_bytes, link_->BytesFromDevice());
  }

  sim::MemoryLink* link_ = nullptr;
  host::Ref custom_pipe_;
  void TearDown() override {
    custom_pipe_.reset();
    E2eTest::TearDown();
  }
};

TEST_P(TransportTest, TypicalSession) {
  if (GetParam() == Transport::kTcp) {
    host::Ref session = ConnectTcp();
    ASSERT_TRUE(session);
    TypicalSession(session);
    Call<void>(session, kDisconnect);
    EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
    return;
  }
  // A buffering pipe works only if the library flushes after each packet, and each piece of a
  // package, that it sends.
  bool buffered = GetParam() == Transport::kBufferedCustom;
  host::Ref session = CustomSession(buffered);
  ASSERT_TRUE(session);
  TypicalSession(session);
  Call<void>(session, kDisconnect);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  ExpectTrafficThroughEvents();
}

// The package upload once ended without a flush request, so a buffering pipe never delivered its
// last piece and the call waited out its deadline.
TEST_F(TransportTest, BufferingCustomPipeDeliversAPackage) {
  DILX_SetPacketDeadline(2000);
  host::Ref session = CustomSession(true);
  ASSERT_TRUE(session);
  LoadAPackage(session);
  EXPECT_TRUE(reports().empty());
  Call<void>(session, kDisconnect);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  ExpectTrafficThroughEvents();
}

INSTANTIATE_TEST_SUITE_P(E2e, TransportTest,
                         ::testing::Values(Transport::kTcp, Transport::kCustom, Transport::kBufferedCustom),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                           switch (p.param) {
                             case Transport::kTcp: return std::string("Tcp");
                             case Transport::kCustom: return std::string("CustomPipe");
                             case Transport::kBufferedCustom: break;
                           }
                           return std::string("BufferingCustomPipe");
                         });

// A custom pipe whose transfers fail: NewSession gives nil with the event's code (or the library's
// code for the failed handshake) in the pipe's Error, and a working pipe docks afterwards.
TEST_F(TransportTest, CustomPipeWhoseEventsFail) {
  host().defineClass("DeadPipe", "NewtonDILPipe")
      .on("BytesAvailable", [](host::Borrowed, int32_t* count) -> int32_t {
        *count = 0;
        return 0;
      })
      .on("ReadBytes", [](host::Borrowed, host::Borrowed, int32_t) -> int32_t { return -36; })
      .on("WriteBytes", [](host::Borrowed, host::Borrowed, int32_t) -> int32_t { return -36; });
  DILX_SetPacketDeadline(300);
  host::Ref dead = host().make("DeadPipe");
  ASSERT_TRUE(Call<bool>(dead, kOpenCustom));
  EXPECT_FALSE(Call(dead, kNewSession));
  int32_t error = host().get<int32_t>(dead, "Error");
  EXPECT_NE(error, 0);
  EXPECT_TRUE(error == -36 || (error <= -98000 && error >= -98999)) << error;

  // A custom pipe with no events at all: the callbacks yield -28.
  host::Ref bare = host().make("NewtonDILPipe");
  ASSERT_TRUE(Call<bool>(bare, kOpenCustom));
  EXPECT_FALSE(Call(bare, kNewSession));
  EXPECT_NE(host().get<int32_t>(bare, "Error"), 0);

  DILX_SetPacketDeadline(0);
  sim::MemoryLink& link = NewLink();
  DefineLinkPipe(link, traffic_);
  host::Ref pipe = host().make("LinkPipe");
  ASSERT_TRUE(Call<bool>(pipe, kOpenCustom));
  runner().ServeLink(link);
  host::Ref session = Call(pipe, kNewSession);
  ASSERT_TRUE(session) << host().get<int32_t>(pipe, "Error");
  EXPECT_TRUE(Call(session, kGetStores));
}

}  // namespace
}  // namespace e2e
