// newton-dock's pieces that need no device: the code table, literals, checksums, package headers,
// folder names and the progress line.
#include <gtest/gtest.h>

#include "dil2.h"
#include "errors.h"
#include "literal.h"
#include "package.h"
#include "progress.h"
#include "backup_files.h"
#include "sha256.h"
#include "sim/device.h"

namespace dock {
namespace {

TEST(CodeTable, EveryLibraryCodeHasWords) {
  const int32_t codes[] = {
      kDILErrTransfer, kDILErrParam, kDILErrMemory, kDILErrNotAvailable, kDILErrNotStarted, kDILErrInternal,
      kDILErrBadRef, kDILErrWrongKind, kDILErrIndexRange, kDILErrIntRange, kDILErrBufferTooSmall, kDILErrBadText,
      kDILErrNoSlot, kDILErrTooLarge, kDILErrCallback, kDILErrNsofVersion, kDILErrNsofTag, kDILErrNsofLength,
      kDILErrNsofDepth, kDILErrNsofPrecedent, kDILErrNsofTruncated, kDILErrNsofTooMany, kDILErrNsofFormat,
      kDILErrBadPipe, kDILErrTimeout, kDILErrPeerClosed, kDILErrPipeState, kDILErrMnpOverTcp, kDILErrSocket,
      kDILErrAddress, kDILErrPort, kDILErrMnpDisconnected, kDILErrMnpNoAck, kDILErrMnpNegotiation, kDILErrBaud,
      kDILErrSerialPort, kDILErrBadSession, kDILErrBadCursor, kDILErrPacketTooLarge, kDILErrUnexpected,
      kDILErrMalformed, kDILErrHandshake, kDILErrPassword, kDILErrUnsupported, kDILErrNoEntryId,
      kDILErrSessionClosed, kDILErrDeadline, kDILErrCancelled, kDILErrPacketHeader, kDILErrPackageShort,
      kDILErrSessionBusy, kDILErrOutOfStep, kDILErrDevice};
  for (int32_t code : codes) {
    EXPECT_FALSE(CodeMeaning(code).empty()) << code;
    EXPECT_FALSE(IsDeviceCode(code)) << code;
  }
}

TEST(CodeTable, SentencesCarryTheirCodes) {
  struct Case {
    int32_t code;
    const char* sentence;
  } cases[] = {
      {-28012, "installing x failed: the Newton refused: protocol error (-28012, -98606)"},
      {-48808, "installing x failed: the Newton refused: undefined global function (-48808, -98606)"},
      {-10401, "installing x failed: the Newton refused: bad package (-10401, -98606)"},
      {-12345, "installing x failed: the Newton refused: an error it did not explain (-12345, -98606)"},
      {-98301, "installing x failed: the connection timed out (-98301)"},
      {-50, "installing x failed: a bad argument was given (-50)"},
      {-98999, "installing x failed: an unknown error (-98999)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe("installing x", c.code), c.sentence);
  EXPECT_TRUE(IsLinkCode(kDILErrPeerClosed));
  EXPECT_FALSE(IsLinkCode(-28015));
}

TEST(Literal, ParsesEveryKindAndPrintsItBack) {
  const char* texts[] = {"42", "-7", "3.5", "\"text \\\"quoted\\\" \\u00e9\"", "'sym", "'|odd name|", "$a", "nil", "true",
                         "[1, 2, 'x]", "{name: \"Ada\", age: 36, tags: ['a, 'b]}", "[]", "{}"};
  for (const char* t : texts) {
    Json v = ParseLiteral(t);
    EXPECT_EQ(ParseLiteral(PrintLiteral(v)), v) << t;
  }
  EXPECT_EQ(ParseLiteral("'sym"), (Json{{"$symbol", "sym"}}));
  EXPECT_EQ(ParseLiteral("\"\\u00e9\"").get<std::string>(), "\xC3\xA9");
  EXPECT_EQ(ParseLiteral("{a: [1, {b: nil}]}").dump(), R"({"a":[1,{"b":null}]})");
  EXPECT_EQ(PrintLiteral(ParseLiteral("{a: 'x, b: \"y\"}")), "{a: 'x, b: \"y\"}");
}

// A phone number printed as a bare string lost its kind.
TEST(Literal, TextOfItsOwnClassPrintsWithTheClass) {
  EXPECT_EQ(PrintLiteral(Json{{"$string", "555-1234"}, {"$class", "workPhone"}}), "SetClass(\"555-1234\", 'workPhone)");
}

TEST(Literal, FaultsNameTheirPlace) {
  const char* bad[] = {"", "[1, 2", "{a 1}", "\"open", "frobnicate", "1 2", "'", "{a: 1,}"};
  for (const char* t : bad) {
    try {
      ParseLiteral(t);
      ADD_FAILURE() << t;
    } catch (const Failure& f) {
      EXPECT_EQ(f.exit, kUsage) << t;
      EXPECT_NE(std::string(f.what()).find("at character"), std::string::npos) << f.what();
    }
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PackageHeader, AcceptsAPackageAndNamesWhatIsWrongWithOthers) {
  std::vector<uint8_t> good = sim::MakePackage("demo:hello", std::vector<uint8_t>(64, 7));
  std::string why;
  EXPECT_EQ(PackageName(good, &why), "demo:hello");

  std::vector<uint8_t> text(200, 'x');
  EXPECT_EQ(PackageName(text, &why), "");
  EXPECT_NE(why.find("signature"), std::string::npos);

  std::vector<uint8_t> cut(good.begin(), good.end() - 10);
  EXPECT_EQ(PackageName(cut, &why), "");
  EXPECT_NE(why.find("size"), std::string::npos);

  std::vector<uint8_t> no_parts = good;
  no_parts[48] = no_parts[49] = no_parts[50] = no_parts[51] = 0;
  EXPECT_EQ(PackageName(no_parts, &why), "");

  std::vector<uint8_t> far_part = good;
  far_part[52] = 0x7F;  // the first part's offset
  EXPECT_EQ(PackageName(far_part, &why), "");
  EXPECT_NE(why.find("part 1"), std::string::npos);
}

TEST(FolderNames, SafeOnEveryPlatform) {
  EXPECT_EQ(SafeFolderName("Storage Card"), "Storage Card");
  EXPECT_EQ(SafeFolderName("a/b:c\\d"), "a_b_c_d");
  EXPECT_EQ(SafeFolderName(".."), "_._");
  EXPECT_EQ(SafeFolderName(""), "_");
  EXPECT_EQ(SafeFolderName("CON"), "_CON");
  EXPECT_EQ(SafeFolderName("Müller"), "Müller");
}

TEST(ProgressLine, ShowsDoneTotalBytesRateAndTimeLeft) {
  EXPECT_EQ(Progress::Line("Internal/Names", 100, 300, "entries", 20480, 0.5),
            "Internal/Names: 100 of 300 entries, 20 KB, 200 entries/s, 1 s left");
  EXPECT_EQ(Progress::Line("x", 0, 10, "entries", 0, 0), "x: 0 of 10 entries, 0 B, 0 entries/s, ? left");
}

}  // namespace
}  // namespace dock
