// newton-dock's pieces that need no device: the code table, literals, checksums, package headers,
// folder names and the progress line.
#include <gtest/gtest.h>

#include "device_info.h"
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

// Each constant is tried both ways: CodeMeaning must have words for it, and IsDeviceCode must deny
// it, so that the library's own faults stay apart from refusals by the Newton. The list is kept by
// hand, so a new library code is covered once it is added here.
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
      kDILErrSessionBusy, kDILErrNoDevicePassword, kDILErrOutOfStep, kDILErrDevice};
  for (int32_t code : codes) {
    EXPECT_FALSE(CodeMeaning(code).empty()) << code;
    EXPECT_FALSE(IsDeviceCode(code)) << code;
  }
}

// The information words of a real MessagePad 2x00 (OS 2.1) and of a MessagePad 130, as people read them.
TEST(DeviceInfo, WordsAsPeopleReadThem) {
  // The words are packed in different ways. ROMVersion 131074 is 0x00020002, read as 2.2 from its
  // upper and lower halves, and RAMSize 4116480 divided by 1048576 is about 3.93, shown as 3.9 MB.
  Json mp2100 = Json::parse(R"J({"NewtonID": -146274914, "Manufacturer": 16777216, "MachineType": 268447744,
      "ROMVersion": 131074, "ROMStage": 32768, "RAMSize": 4116480, "ScreenHeight": 480, "ScreenWidth": 320,
      "PatchVersion": 0, "NOSVersion": 1, "InternalStoreSig": -143364242, "ScreenResolutionV": 100,
      "ScreenResolutionH": 100, "ScreenDepth": 4, "SystemFlags": 3, "SerialNumber0": 20069,
      "SerialNumber1": 2004119406, "TargetProtocol": 11})J");
  Json r = ReadableInfo(mp2100);
  // The serial number joins two words in hex: 20069 is 0x4E65 and 2004119406 is 0x77746F6E. The
  // store signature -143364242 is shown as its unsigned bits, 0xF7746F6E. The comparison is of the
  // whole object, so NewtonID, ROMStage and SystemFlags must leave no key behind.
  EXPECT_EQ(r, Json::parse(R"J({"machine": "MessagePad 2000/2100", "manufacturer": "Apple", "rom_version": "2.2",
      "os": "Newton OS 2.x", "system_update": 0, "object_system_version": 1, "ram": "3.9 MB",
      "screen": "320 x 480 pixels", "resolution": "100 dpi", "depth": "4 bits per pixel (16 grey levels)",
      "serial_number": "0000-4E65-7774-6F6E", "protocol": 11, "internal_store": "0xF7746F6E"})J"));
  // The text is made from the readable object, not from the raw words, and one line may draw on
  // several keys: the System line joins os, rom_version, system_update and object_system_version,
  // and an update of 0 reads as "no system update".
  EXPECT_EQ(ReadableInfoText(r),
            "Machine:          MessagePad 2000/2100, made by Apple\n"
            "System:           Newton OS 2.x (ROM version 2.2, no system update, object system 1)\n"
            "Memory:           3.9 MB\n"
            "Screen:           320 x 480 pixels, 100 dpi, 4 bits per pixel (16 grey levels)\n"
            "Serial number:    0000-4E65-7774-6F6E\n"
            "Dock protocol:    11\n"
            "Internal store:   0xF7746F6E\n");
  // A 1.x-era record of 14 words: no serial number, no protocol.
  Json mp130 = Json::parse(R"J({"MachineType": 7496567, "ROMVersion": 131073, "RAMSize": 1048576, "Manufacturer": 1,
      "ScreenDepth": 1})J");
  // A word the record lacks drops its key instead of showing a zero, so there is no screen,
  // resolution or system_update here. A manufacturer without a known name keeps its number in hex.
  EXPECT_EQ(ReadableInfo(mp130), Json::parse(R"J({"machine": "MessagePad 130", "manufacturer": "unknown 0x00000001",
      "rom_version": "2.1", "os": "Newton OS 2.x", "ram": "1.0 MB", "depth": "1 bit per pixel (2 grey levels)"})J"));
}

// Every code the Newton sends that the Dock protocol's reference lists has its sentence.
TEST(CodeTable, EveryNewtonCodeHasWords) {
  // Both loops count downwards and include their last value, so they add 31 and 8 codes.
  std::vector<int32_t> codes;
  for (int32_t c = -28001; c >= -28031; --c) codes.push_back(c);
  for (int32_t c = -28100; c >= -28107; --c) codes.push_back(c);
  for (int32_t c : {-48001, -48002, -48003, -48004, -48005, -48006, -48009, -48013, -48014, -48016, -48017, -48018,
                    -48019, -48020, -48021, -48022, -48024, -48025, -48029, -48032, -48033, -48034, -48201, -48204,
                    -48205, -48210, -48211, -48214, -48216, -48223, -48224, -48426, -48803, -48807, -48808, -48809,
                    -48811, -10007, -10061, -10401, -10402, -10403, -10404, -10405, -10408, -10409, -10410, -10411,
                    -10605, -10612, -10617, -10622, -7000, -16005, -16009, -16011, -16013, -18004, -18012, -20001,
                    -20002, -20003, -20004, -20006, -20010})
    codes.push_back(c);
  for (int32_t c = -48400; c >= -48412; --c) codes.push_back(c);
  // These codes must pass the opposite IsDeviceCode check from the library's codes, which keeps
  // the two sets from overlapping.
  for (int32_t code : codes) {
    EXPECT_FALSE(CodeMeaning(code).empty()) << code;
    EXPECT_TRUE(IsDeviceCode(code)) << code;
  }
  // Describe puts the action first, then who refused and why, then the numbers. A refusal by the
  // Newton carries two numbers, its own code and -98606.
  EXPECT_EQ(Describe("calling Length", -48400),
            "calling Length failed: the Newton refused: wrong type: a frame was expected (-48400, -98606)");
}

// The rows cover the different shapes of sentence. Codes from the Newton say that it refused and
// add -98606, even -12345, which has no explanation of its own. The last three rows carry a single
// number, and -98999 shows that an unknown code outside the Newton's still gets a sentence.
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
  // A closed connection counts as a link fault, while an error the Newton reports over a working
  // link does not.
  EXPECT_TRUE(IsLinkCode(kDILErrPeerClosed));
  EXPECT_FALSE(IsLinkCode(-28015));
}

// The round trip compares parsed values, not texts, so the printer may choose another spelling or
// spacing as long as it parses back to the same value.
TEST(Literal, ParsesEveryKindAndPrintsItBack) {
  const char* texts[] = {"42", "-7", "3.5", "\"text \\\"quoted\\\" \\u00e9\"", "'sym", "'|odd name|", "$a", "nil", "true",
                         "[1, 2, 'x]", "{name: \"Ada\", age: 36, tags: ['a, 'b]}", "[]", "{}"};
  for (const char* t : texts) {
    Json v = ParseLiteral(t);
    EXPECT_EQ(ParseLiteral(PrintLiteral(v)), v) << t;
  }
  // A symbol becomes the same tagged object that Varnel::ToJson makes, so literals and values read
  // from the Newton share one form.
  EXPECT_EQ(ParseLiteral("'sym"), (Json{{"$symbol", "sym"}}));
  // The parser receives the six characters of the escape and must turn U+00E9 into its two UTF-8
  // bytes, C3 A9.
  EXPECT_EQ(ParseLiteral("\"\\u00e9\"").get<std::string>(), "\xC3\xA9");
  EXPECT_EQ(ParseLiteral("{a: [1, {b: nil}]}").dump(), R"({"a":[1,{"b":null}]})");
  EXPECT_EQ(PrintLiteral(ParseLiteral("{a: 'x, b: \"y\"}")), "{a: 'x, b: \"y\"}");
}

// A phone number printed as a bare string lost its kind.
TEST(Literal, TextOfItsOwnClassPrintsWithTheClass) {
  EXPECT_EQ(PrintLiteral(Json{{"$string", "555-1234"}, {"$class", "workPhone"}}), "SetClass(\"555-1234\", 'workPhone)");
}

// The texts are, in order: empty, an unclosed array, a missing colon, an unclosed string, an
// unknown word, something left over after a value, a quote without a symbol, and a trailing comma.
// ADD_FAILURE is not fatal, so one text that wrongly parses does not hide the rest.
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

// The lengths exercise the padding. The 56-byte text no longer fits in one 64-byte block with its
// end mark and 8-byte length (56 + 1 + 8 = 65), and a million bytes fill exactly 15625 blocks,
// leaving the padding a block of its own.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Each bad case starts from its own bytes or a copy of the good package, so one fault is tested at
// a time. A refusal is an empty name, with the reason left in why.
TEST(PackageHeader, AcceptsAPackageAndNamesWhatIsWrongWithOthers) {
  std::vector<uint8_t> good = sim::MakePackage("demo:hello", std::vector<uint8_t>(64, 7));
  std::string why;
  EXPECT_EQ(PackageName(good, &why), "demo:hello");

  std::vector<uint8_t> text(200, 'x');
  EXPECT_EQ(PackageName(text, &why), "");
  EXPECT_NE(why.find("signature"), std::string::npos);

  // The header is untouched, so it still states the full size while ten bytes are gone from the
  // end.
  std::vector<uint8_t> cut(good.begin(), good.end() - 10);
  EXPECT_EQ(PackageName(cut, &why), "");
  EXPECT_NE(why.find("size"), std::string::npos);

  std::vector<uint8_t> no_parts = good;
  no_parts[48] = no_parts[49] = no_parts[50] = no_parts[51] = 0;
  EXPECT_EQ(PackageName(no_parts, &why), "");

  // The offset is stored high byte first, so 0x7F here puts the part at 0x7F000000 or beyond, far
  // past the end. The message counts parts from 1.
  std::vector<uint8_t> far_part = good;
  far_part[52] = 0x7F;  // the first part's offset
  EXPECT_EQ(PackageName(far_part, &why), "");
  EXPECT_NE(why.find("part 1"), std::string::npos);
}

// Separators are replaced one for one, so the name keeps its length. An empty name still yields a
// usable folder, CON is a reserved device name on Windows, and letters outside ASCII pass through
// unchanged.
TEST(FolderNames, SafeOnEveryPlatform) {
  EXPECT_EQ(SafeFolderName("Storage Card"), "Storage Card");
  EXPECT_EQ(SafeFolderName("a/b:c\\d"), "a_b_c_d");
  EXPECT_EQ(SafeFolderName(".."), "_._");
  EXPECT_EQ(SafeFolderName(""), "_");
  EXPECT_EQ(SafeFolderName("CON"), "_CON");
  EXPECT_EQ(SafeFolderName("Müller"), "Müller");
}

// In the first case 100 entries in 0.5 s make 200 entries/s, so the remaining 200 need 1 s, and
// 20480 bytes are 20 KB. With no time elapsed there is no rate to divide by, so the time left is a
// question mark.
TEST(ProgressLine, ShowsDoneTotalBytesRateAndTimeLeft) {
  EXPECT_EQ(Progress::Line("Internal/Names", 100, 300, "entries", 20480, 0.5),
            "Internal/Names: 100 of 300 entries, 20 KB, 200 entries/s, 1 s left");
  EXPECT_EQ(Progress::Line("x", 0, 10, "entries", 0, 0), "x: 0 of 10 entries, 0 B, 0 entries/s, ? left");
}

}  // namespace
}  // namespace dock
