// Remote calls, packages and extensions end to end, checked against what the device did.
#include <string>
#include <vector>

#include "dil2.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using RemoteTest = E2eTest;

TEST_F(RemoteTest, GlobalFunctionsAndRootMethodsRunOnTheDevice) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref text = Str(session, "Newton");
  host::Ref result = Call(session, kCallGlobalFunction, "StrLen", Array(session, {&text}));
  ASSERT_TRUE(result) << SessionError(session);
  EXPECT_EQ(Number(result), 6);
  host::Ref three = Int(session, 3), nine = Int(session, 9);
  result = Call(session, kCallGlobalFunction, "Max", Array(session, {&three, &nine}));
  ASSERT_TRUE(result);
  EXPECT_EQ(Number(result), 9);
  result = Call(session, kCallGlobalFunction, "StrUpcase", Array(session, {&text}));
  ASSERT_TRUE(result);
  EXPECT_EQ(Text(result), "NEWTON");
  result = Call(session, kCallGlobalFunction, "TimeInSeconds", Array(session));
  ASSERT_TRUE(result);
  EXPECT_GT(Number(result), 0);

  host::Ref kind = Int(session, 4), title = Str(session, "Sync"), message = Str(session, "All done");
  result = Call(session, kCallRootMethod, "Notify", Array(session, {&kind, &title, &message}));
  ASSERT_TRUE(result) << SessionError(session);
  std::vector<std::string> shown;
  WithDevice([&](sim::Device& d) { shown = d.notifications(); });
  EXPECT_EQ(shown, std::vector<std::string>{"Sync: All done"});
  EXPECT_TRUE(reports().empty());

  // Undefined names: nil, and the device's own codes in Error and to the handler.
  EXPECT_FALSE(Call(session, kCallGlobalFunction, "NoSuchFunction", Array(session)));
  EXPECT_EQ(SessionError(session), kDeviceUndefinedGlobal);
  EXPECT_FALSE(Call(session, kCallRootMethod, "NoSuchMethod", Array(session)));
  EXPECT_EQ(SessionError(session), kDeviceUndefinedMethod);
  EXPECT_EQ(reports(), (std::vector<int32_t>{kDeviceUndefinedGlobal, kDeviceUndefinedMethod}));
}

// A package read through a reader's events in chunks lands on the current store under its name;
// bytes that are no package are refused with the device's code.
TEST_F(RemoteTest, PackagesInstallOnTheCurrentStore) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  std::vector<uint8_t> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> package = sim::MakePackage("e2e:demo", payload);
  int32_t length = static_cast<int32_t>(package.size());

  host::Ref stores = Call(session, kGetStores);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentStore, Elem(stores, 1)));
  host::Ref reader = Reader(package);
  ASSERT_TRUE(Call<bool>(session, kLoadPackage, length, 1024, reader)) << SessionError(session);
  std::vector<uint8_t> held;
  std::string on_internal;
  WithDevice([&](sim::Device& d) {
    for (const sim::Package& p : d.stores()[1]->packages) {
      if (p.name == "e2e:demo") held = p.bytes;
    }
    for (const sim::Package& p : d.stores()[0]->packages) on_internal += p.name;
  });
  EXPECT_EQ(held, package);
  EXPECT_EQ(on_internal, "");

  std::vector<uint8_t> junk(400, 0x5A);
  host::Ref bad = Reader(junk);
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(junk.size()), 256, bad));
  EXPECT_EQ(SessionError(session), kDeviceNotAPackage);
  EXPECT_EQ(reports(), std::vector<int32_t>{kDeviceNotAPackage});
  EXPECT_TRUE(Call(session, kGetDefaultStore)) << "the session goes on";
}

// A desktop extension: loaded as a function object, called under its own command, removed.
TEST_F(RemoteTest, ExtensionsLoadCallAndRemove) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  constexpr int32_t kId = 0x74657374;  // 'test'
  host::Ref function = Frame(session);
  SetSlot(function, "class", Sym(session, "CodeBlock"));
  host::Ref code = Str(session, "instructions");
  SetSlot(function, "instructions", code);
  SetSlot(function, "numArgs", Int(session, 1));
  ASSERT_TRUE(Call<bool>(session, kLoadExtension, kId, function)) << SessionError(session);

  host::Ref parms = Frame(session);
  SetSlot(parms, "question", Str(session, "ping"));
  host::Ref answer = Call(session, kCallExtension, kId, parms);
  ASSERT_TRUE(answer) << SessionError(session);
  EXPECT_EQ(Text(Slot(answer, "question")), "ping");
  host::Ref number = Call(session, kCallExtension, kId, Int(session, 42));
  ASSERT_TRUE(number) << SessionError(session);
  EXPECT_EQ(Number(number), 42);

  Call<void>(session, kRemoveExtension, kId);
  EXPECT_EQ(SessionError(session), 0);
  Call<void>(session, kRemoveExtension, kId);
  EXPECT_EQ(SessionError(session), kDeviceExtensionNotFound);
  EXPECT_EQ(reports(), std::vector<int32_t>{kDeviceExtensionNotFound});
}

// A package reader that runs dry part-way: the call fails, nothing is installed, and the session
// either goes on or has ended cleanly; it never hangs.
TEST_F(RemoteTest, PackageReaderThatRunsDry) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = sim::MakePackage("e2e:short", std::vector<uint8_t>(5000, 3));
  std::vector<uint8_t> half(package.begin(), package.begin() + static_cast<long>(package.size() / 2));
  host::Ref reader = Reader(half);
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 1024, reader));
  EXPECT_NE(SessionError(session), 0);
  size_t installed = 0;
  WithDevice([&](sim::Device& d) {
    for (const auto& store : d.stores()) installed += store->packages.size();
  });
  EXPECT_EQ(installed, 0u);
  host::Ref stores = Call(session, kGetStores);
  if (stores) {
    EXPECT_EQ(Length(stores), 2);
  } else {
    EXPECT_EQ(SessionError(session), kDILErrSessionClosed) << "ended cleanly";
  }
  ExpectDeviceEnd(stores ? sim::SessionEnd::kDisconnected : sim::SessionEnd::kLinkClosed);
}

// Values far larger than one read of the transport, and text beyond the 16-bit range, make the
// round trip through the device unchanged.
TEST_F(RemoteTest, LargeValuesRoundTrip) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  std::string big;
  while (big.size() < 300000) big += "Newton \xF0\x9F\x93\x9F MessagePad \xC3\xA9 ";
  host::Ref text = Str(session, big);
  host::Ref length = Call(session, kCallGlobalFunction, "StrLen", Array(session, {&text}));
  ASSERT_TRUE(length) << SessionError(session);
  size_t units = 0;
  for (size_t i = 0; i < big.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(big[i]);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;  // a character beyond 16 bits is two units
  }
  EXPECT_EQ(Number(length), static_cast<int32_t>(units));

  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Notes")));
  host::Ref entry = Frame(session);
  SetSlot(entry, "text", text);
  int32_t id = -1;
  ASSERT_TRUE(Call<bool>(session, kAddEntry, entry, &id)) << SessionError(session);
  std::string held;
  WithDevice([&](sim::Device& d) { held = d.DefaultStore()->FindSoup("Notes")->entries.at(id).Get("text").Utf8(); });
  EXPECT_TRUE(held == big) << "the device holds " << held.size() << " bytes of text";
  host::Ref back = Call(session, kGetEntry, id);
  ASSERT_TRUE(back) << SessionError(session);
  EXPECT_TRUE(Text(Slot(back, "text")) == big);
}

}  // namespace
}  // namespace e2e
