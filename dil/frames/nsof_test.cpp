// Tests of NSOF: the published examples byte for byte, round trips, damaged streams and limits.
#include "frames/nsof.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frames/alloc.h"
#include "frames/limits.h"
#include "test_util.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the replacement pairs malloc with free
#endif

// Tracks the largest single allocation while a test asks for it, to show that declared lengths
// do not make the reader allocate ahead of the bytes it received.
namespace {
// Both are atomic because the replaced operator new below serves the whole program, so any thread
// that allocates reads them. A test sets g_largest to 0, switches tracking on around one call and
// off again before its checks, which may allocate themselves.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};
}  // namespace

// Replaces the global allocator for the whole test program, so vectors grown inside the reader are
// seen too. The standard array form of new forwards here by default.
void* operator new(size_t n) {
  if (g_tracking && n > g_largest) g_largest = n;
  // malloc(0) may return null, which would look like running out of memory, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace frames {
namespace {

// After the version byte 02 come a frame (06) of 6 slots, its six names, then the six values. The
// closing 09 07 refers back to object 7: the frame is 0, the six symbols are 1 to 6, and the first
// value, the string "Walter Smith", is 7.
const char kWalterSmith[] =
    "02060607046E616D650704636174730706626F756E647307057563686172070670686F6E657307096E616D654167"
    "61696E081A00570061006C00740065007200200053006D006900740068000000080B0E0A64280220220502081A00"
    "3400300038002D003900390036002D00310030003100300000031A070866617850686F6E65003400300038002D00"
    "3900370034002D003900300039003400000907";

// An array (05) of one frame with three slots. The string length 38 is hex for 56 bytes: 27
// characters and a final zero, two bytes each.
const char kDesktopApps[] =
    "02 05 01 06 03 07 02 6964 07 04 6E616D65 07 07 76657273696F6E 00 08 08 38"
    "004E 0065 0077 0074 006F 006E 0020 0043 006F 006E 006E 0065 0063 0074 0069 006F 006E 0020"
    "0055 0074 0069 006C 0069 0074 0069 0065 0073 0000 00 04";

// Layout after tag 0C: the class, a flag byte (01 when compressed), then four 32-bit numbers, of
// which the first three are the data size, the compander name length and the parameter length.
// Name, parameters and data follow. Here both lengths are 0, so the three data bytes come at once;
// the compressed stream below has 4 name bytes, 1 parameter byte and 2 data bytes.
const char kLargeBinary[] = "02 0C 07 04 626C6F62 00 00000003 00000000 00000000 00000000 414243";
const char kCompressedLargeBinary[] =
    "02 0C 07 04 626C6F62 01 00000002 00000004 00000001 00000000 544C5A53 07 4142";

// The helpers report a failed call through EXPECT, which does not stop the test, and then return
// nil or an empty value. A later mismatch may therefore only follow from an earlier failure in the
// same test.
class NsofTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Flat(Ref r) {
    std::vector<uint8_t> out;
    EXPECT_OK(Flatten(h, r, &out));
    return out;
  }
  Ref Read(const std::vector<uint8_t>& bytes) {
    Ref r = kNil;
    EXPECT_OK(Unflatten(h, bytes, &r));
    return r;
  }
  Ref Slot(Ref frame, const char* name) {
    Ref v = kNil;
    EXPECT_OK(h.GetFrameSlot(frame, name, &v));
    return v;
  }
  Ref Elem(Ref array, int i) {
    Ref v = kNil;
    EXPECT_OK(h.GetArraySlot(array, i, &v));
    return v;
  }
  std::string Text(Ref s) {
    frames::String t;
    EXPECT_OK(h.GetString(s, &t));
    return std::string(t);
  }
  // An object without a class name gives an empty string here, so tests can compare without a
  // separate check.
  std::string ClassOf(Ref r) {
    std::string_view name;
    return h.ClassName(r, &name) ? std::string(name) : "";
  }

  // The test framework builds a new fixture for each test, so counts of live objects and bytes are
  // not disturbed by other tests.
  Heap h;
};

TEST_F(NsofTest, WalterSmithBuiltThroughTheInterfaceFlattensToThePublishedBytes) {
  Ref f = Frame(h);
  Ref name = Str(h, "Walter Smith");
  Set(h, f, "name", name);
  Set(h, f, "cats", IntRef(2));
  Ref bounds = Frame(h);
  // The slots are set in the order left, top, right, bottom, yet the expected bytes are 0B 0E 0A
  // 64 28: top 14, left 10, bottom 100, right 40. The small rectangle form has its own fixed
  // order, whatever the order in the frame.
  Set(h, bounds, "left", IntRef(10));
  Set(h, bounds, "top", IntRef(14));
  Set(h, bounds, "right", IntRef(40));
  Set(h, bounds, "bottom", IntRef(100));
  Set(h, f, "bounds", bounds);
  // 0x2022 does not fit in one byte, so it is expected as tag 02 with two bytes and not as tag 01.
  Set(h, f, "uchar", CharRef(0x2022));
  Ref phones = Array(h);
  Append(h, phones, Str(h, "408-996-1010"));
  Ref fax = Str(h, "408-974-9094");
  // With its own class the string can no longer use the plain string tag 08. It is expected as a
  // binary, 03 1A, followed by the symbol faxPhone and the same 26 bytes of text.
  ASSERT_OK(h.SetClass(fax, Sym(h, "faxPhone")));
  Append(h, phones, fax);
  Set(h, f, "phones", phones);
  // The same ref is stored a second time, which must come out as the back reference 09 07 and not
  // as a second copy of the text.
  Set(h, f, "nameAgain", name);
  EXPECT_EQ(ToHex(Hex(kWalterSmith)), ToHex(Flat(f)));
}

TEST_F(NsofTest, WalterSmithReadsWithItsSharedString) {
  Ref f = Read(Hex(kWalterSmith));
  EXPECT_EQ("Walter Smith", Text(Slot(f, "name")));
  EXPECT_EQ(Slot(f, "name"), Slot(f, "nameAgain")) << "one object, not a copy";
  EXPECT_EQ(IntRef(2), Slot(f, "cats"));
  EXPECT_EQ(CharRef(0x2022), Slot(f, "uchar"));
  // The stream holds bounds as a small rectangle; the reader has to turn it back into an ordinary
  // frame with four named slots.
  Ref bounds = Slot(f, "bounds");
  EXPECT_EQ(IntRef(14), Slot(bounds, "top"));
  EXPECT_EQ(IntRef(10), Slot(bounds, "left"));
  EXPECT_EQ(IntRef(100), Slot(bounds, "bottom"));
  EXPECT_EQ(IntRef(40), Slot(bounds, "right"));
  Ref phones = Slot(f, "phones");
  EXPECT_EQ("408-996-1010", Text(Elem(phones, 0)));
  // This element arrived under the binary tag, but it must still be a string to the heap, with
  // faxPhone kept as its class.
  EXPECT_EQ(Kind::kString, h.KindOf(Elem(phones, 1)));
  EXPECT_EQ("408-974-9094", Text(Elem(phones, 1)));
  EXPECT_EQ("faxPhone", ClassOf(Elem(phones, 1)));
}

// The device's store list: 405 bytes, with 5-byte xlongs for large and negative integers.
TEST_F(NsofTest, StoreListFrameHasThePublishedLengthAndImmediates) {
  Ref store = Frame(h);
  Set(h, store, "name", Str(h, "Internal"));
  Set(h, store, "signature", IntRef(484680733));
  Set(h, store, "TotalSize", IntRef(1394304));
  Set(h, store, "UsedSize", IntRef(1255776));
  Set(h, store, "kind", Str(h, "Internal"));
  Set(h, store, "info", kNil);
  Set(h, store, "readOnly", kNil);
  Set(h, store, "storepassword", kNil);
  Set(h, store, "defaultStore", kTrue);
  Set(h, store, "storeversion", IntRef(4));
  Ref soups = Array(h);
  for (const char* name : {"Calendar", "Calendar Notes", "Repeat Meetings", "Repeat Notes", "To do", "To Do List"}) {
    Append(h, soups, Str(h, name));
  }
  Set(h, store, "soups", soups);
  // These six values mix signs, and all are too large in magnitude for the one-byte form, so each
  // takes FF and four bytes.
  const int32_t signatures[] = {-450135364, 159834036, -140675090, 53274524, -275292307, -84269481};
  Ref sigs = Array(h);
  for (int32_t v : signatures) Append(h, sigs, IntRef(v));
  Set(h, store, "signatures", sigs);
  Ref stores = Array(h);
  Append(h, stores, store);
  Ref f = Frame(h);
  Set(h, f, "Packages", kNil);
  Set(h, f, "stores", stores);

  std::vector<uint8_t> bytes = Flat(f);
  EXPECT_EQ(405u, bytes.size());
  // An integer is written as its ref, four times its value. 484680733 * 4 is 0x738E9074, and
  // -450135364 * 4 is 0x94ADEAF0 in 32-bit two's complement. The leading 00 is the immediate tag
  // and FF announces the four-byte form.
  for (const char* piece : {"00 FF 738E9074", "00 FF 94ADEAF0"}) {
    std::vector<uint8_t> want = Hex(piece);
    EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), want.begin(), want.end())) << piece;
  }
  Ref back_store = Elem(Slot(Read(bytes), "stores"), 0);
  EXPECT_EQ(IntRef(484680733), Slot(back_store, "signature"));
  EXPECT_EQ(kTrue, Slot(back_store, "defaultStore"));
  EXPECT_EQ(kNil, Slot(back_store, "storepassword"));
  EXPECT_EQ("To Do List", Text(Elem(Slot(back_store, "soups"), 5)));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(IntRef(signatures[i]), Elem(Slot(back_store, "signatures"), i)) << i;
}

// Reading and writing again must choose the same encoding for each value. The binary whose class
// refers back to it, 03 01 09 00 41, works only if an object gets its number before its class is
// read: 09 00 names the binary itself.
TEST_F(NsofTest, PublishedStreamsSurviveARoundTripByteForByte) {
  struct Case {
    const char* name;
    const char* hex;
  } cases[] = {
      {"Walter Smith", kWalterSmith},
      {"desktop apps", kDesktopApps},
      {"real 3.14", "02 03 08 07 04 7265616C 40091EB851EB851F"},
      {"-1", "02 00 FF FFFFFFFC"},
      {"true", "02 00 1A"},
      {"'abc", "02 07 03 616263"},
      {"$a", "02 01 61"},
      {"[1, 2]", "02 05 02 00 04 00 08"},
      {"large binary", kLargeBinary},
      {"compressed large binary", kCompressedLargeBinary},
      {"device false immediate", "02 00 0A"},
      {"classed array", "02 04 01 07 06 70686F6E6573 00 04"},
      {"binary whose class refers back to it", "02 03 01 09 00 41"},
      {"empty frame and array", "02 05 02 06 00 05 00"},
  };
  for (const Case& c : cases) {
    Ref r = Read(Hex(c.hex));
    EXPECT_EQ(ToHex(Hex(c.hex)), ToHex(Flat(r))) << c.name;
    // Some cases are plain immediates such as -1 or true, so Dispose has to accept a ref that owns
    // no object.
    ASSERT_OK(h.Dispose(r));
  }
}

TEST_F(NsofTest, DesktopAppsReadsAsItsFrame) {
  Ref a = Read(Hex(kDesktopApps));
  Ref app = Elem(a, 0);
  EXPECT_EQ(IntRef(2), Slot(app, "id"));
  EXPECT_EQ("Newton Connection Utilities", Text(Slot(app, "name")));
  EXPECT_EQ(IntRef(1), Slot(app, "version"));
}

// One byte holds a ref up to 0xFE, since FF introduces the long form: 63 is 63 * 4 = 0xFC and
// stays short, while 64 is 0x100 and needs five bytes. Characters change from tag 01 to tag 02
// between 0xFF and 0x100. MagicRef(12) is 12 * 4 + 3 = 0x33. The heap's ref 0x1A goes out as 0A,
// because 1A in a stream means kTrue.
TEST_F(NsofTest, ImmediatesUseTheDevicesRefs) {
  struct Case {
    Ref ref;
    const char* hex;
  } cases[] = {
      {IntRef(2), "02 00 08"},          {IntRef(-1), "02 00 FF FFFFFFFC"},
      {IntRef(63), "02 00 FC"},         {IntRef(64), "02 00 FF 00000100"},
      {kTrue, "02 00 1A"},              {kNil, "02 0A"},
      {CharRef('a'), "02 01 61"},       {CharRef(0xFF), "02 01 FF"},
      {CharRef(0x100), "02 02 0100"},   {MagicRef(12), "02 00 33"},
      {0x32, "02 00 32"},               {0x1A, "02 00 0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(Hex(c.hex)), ToHex(Flat(c.ref))) << std::hex << c.ref;
    EXPECT_EQ(c.ref, Read(Hex(c.hex))) << c.hex;
  }
  // The writer uses tag 0A for nil, so this form and the next are ones the reader accepts although
  // they are not written back the same way.
  EXPECT_EQ(kNil, Read(Hex("02 00 02"))) << "nil as an immediate is read too";
  EXPECT_EQ(CharRef('a'), Read(Hex("02 00 FF 00000616"))) << "a character as an immediate";
}

// The array is object 0, the first frame 1 and the symbol 2, so both later uses of the name are
// written as 09 02. Names are matched by their text, as the last element shows.
TEST_F(NsofTest, SymbolsAreWrittenOncePerName) {
  Ref a = Array(h);
  Ref f1 = Frame(h), f2 = Frame(h);
  Set(h, f1, "a", IntRef(1));
  Set(h, f2, "a", IntRef(2));
  Append(h, a, f1);
  Append(h, a, f2);
  Append(h, a, Sym(h, "a"));  // another symbol object with the same name
  EXPECT_EQ("0205030601070161000406010902000809 02", ToHex(Flat(a)).insert(34, " "));
}

// Each side has one unsigned byte in the small form, so 255 still fits while 256 and -1 need an
// ordinary frame. A fifth slot also rules it out, because the small form has no place for it.
TEST_F(NsofTest, SmallRectOnlyForExactlyItsFourIntegerSlots) {
  struct Case {
    int values[4];
    bool extra;
    bool rect;
  } cases[] = {
      {{0, 0, 255, 255}, false, true},
      {{0, 0, 256, 255}, false, false},
      {{-1, 0, 1, 1}, false, false},
      {{1, 2, 3, 4}, true, false},
  };
  for (const Case& c : cases) {
    Ref f = Frame(h);
    Set(h, f, "top", IntRef(c.values[0]));
    Set(h, f, "left", IntRef(c.values[1]));
    Set(h, f, "bottom", IntRef(c.values[2]));
    Set(h, f, "right", IntRef(c.values[3]));
    if (c.extra) Set(h, f, "class", Sym(h, "rect"));
    std::vector<uint8_t> bytes = Flat(f);
    // bytes[0] is the version, so bytes[1] is the tag of the outermost object.
    EXPECT_EQ(c.rect, bytes[1] == 0x0B) << ToHex(bytes);
    Ref back = Read(bytes);
    EXPECT_EQ(IntRef(c.values[2]), Slot(back, "bottom"));
  }
}

// The reader must number a frame or array before it reads what is inside: root is object 0, and
// both its own slot and the frame nested in the shared array refer to it while it is still being
// filled.
TEST_F(NsofTest, SharedAndCyclicStructureSurvivesARoundTrip) {
  Ref root = Frame(h);
  Ref shared = Array(h, 0, "list");
  Append(h, shared, Str(h, "x"));
  Set(h, root, "one", shared);
  Set(h, root, "two", shared);
  Set(h, root, "self", root);
  Ref inner = Frame(h);
  Set(h, inner, "up", root);
  // Added after shared was stored in root twice; both slots hold a ref to the one array, so both
  // see the new element.
  Append(h, shared, inner);

  std::vector<uint8_t> bytes = Flat(root);
  Ref back = Read(bytes);
  EXPECT_EQ(Slot(back, "one"), Slot(back, "two"));
  EXPECT_EQ(back, Slot(back, "self"));
  EXPECT_EQ(back, Slot(Elem(Slot(back, "one"), 1), "up"));
  EXPECT_EQ("list", ClassOf(Slot(back, "one")));
  EXPECT_EQ(ToHex(bytes), ToHex(Flat(back)));
}

TEST_F(NsofTest, EveryKindSurvivesARoundTrip) {
  Ref a = Array(h);
  // Text is stored as 16-bit units. The accented letter takes one unit and the emoji lies beyond
  // that range and takes two, so both conversions are exercised.
  Append(h, a, Str(h, "h\xC3\xA9llo \xF0\x9F\x98\x80"));
  Append(h, a, Str(h, ""));
  Append(h, a, Sym(h, "TotalSize"));
  Ref real;
  // -0.125 is an exact binary fraction, so the comparison below can ask for equality.
  ASSERT_OK(h.MakeReal(-0.125, &real));
  Append(h, a, real);
  const uint8_t data[] = {0, 1, 2, 0xFF};
  Ref bin;
  ASSERT_OK(h.MakeBinary("pixels", data, &bin));
  Append(h, a, bin);
  Append(h, a, Array(h, 2, "pair"));
  Append(h, a, IntRef(kMinInt));
  Append(h, a, IntRef(kMaxInt));
  Append(h, a, CharRef(0));
  Append(h, a, MagicRef(0x3FFF));

  Ref back = Read(Flat(a));
  EXPECT_EQ("h\xC3\xA9llo \xF0\x9F\x98\x80", Text(Elem(back, 0)));
  EXPECT_EQ("", Text(Elem(back, 1)));
  const char* name;
  ASSERT_OK(h.GetSymbol(Elem(back, 2), &name));
  EXPECT_STREQ("TotalSize", name);
  double d;
  ASSERT_OK(h.GetReal(Elem(back, 3), &d));
  EXPECT_EQ(-0.125, d);
  std::span<const uint8_t> bytes;
  ASSERT_OK(h.GetBytes(Elem(back, 4), &bytes));
  EXPECT_EQ((std::vector<uint8_t>(data, data + 4)), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ("pixels", ClassOf(Elem(back, 4)));
  EXPECT_EQ("pair", ClassOf(Elem(back, 5)));
  // Elements 6 to 9 are immediates, whose refs carry the value itself, so refs from the two arrays
  // can be compared directly. For objects this would compare identity.
  for (int i = 6; i < 10; ++i) EXPECT_EQ(Elem(a, i), Elem(back, i));
  // Covers what has no check of its own, such as the elements of the "pair" array.
  EXPECT_EQ(ToHex(Flat(a)), ToHex(Flat(back)));
}

// The loop starts with an empty stream and stops one byte short of the full one, which would
// succeed.
TEST_F(NsofTest, CutAnywhereIsTruncatedAndLeavesNothing) {
  const char* streams[] = {kWalterSmith, kDesktopApps, kLargeBinary, kCompressedLargeBinary};
  size_t objects = h.LiveObjects();
  size_t bytes_before = h.AllocatedBytes();
  for (const char* hex : streams) {
    std::vector<uint8_t> full = Hex(hex);
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
      // Starts as a value other than nil, so the check below proves that a failed read sets the
      // result.
      Ref r = 123;
      size_t consumed = 0;
      EXPECT_EQ(Status(Error::kNsofTruncated), Unflatten(h, cut, &r, &consumed)) << n;
      EXPECT_EQ(kNil, r);
      // Even on failure the count is reported, and here it must cover all the bytes there were.
      EXPECT_EQ(n, consumed);
    }
  }
  EXPECT_EQ(objects, h.LiveObjects());
  EXPECT_EQ(bytes_before, h.AllocatedBytes());
}

// A length out of range must be refused before the reader looks for its data: the string of
// 0x01000001 bytes has none behind it, yet the error is about length. 0x00FFFFFF is within 16 MiB,
// so there the missing bytes are the error. A back reference used as a slot name may be valid in
// itself, as 09 00 is inside frame 0, and still fail for not being a symbol.
TEST_F(NsofTest, DamagedStreamsFailWithTheirOwnError) {
  struct Case {
    const char* name;
    const char* hex;
    Error error;
  } cases[] = {
      {"version 1", "01 0A", Error::kNsofVersion},
      {"version 3", "03 0A", Error::kNsofVersion},
      {"unknown tag", "02 0D", Error::kNsofTag},
      {"tag 255", "02 FF", Error::kNsofTag},
      {"pointer ref as immediate", "02 00 01", Error::kNsofFormat},
      {"precedent before any object", "02 09 00", Error::kNsofPrecedent},
      {"precedent ahead", "02 05 01 09 01", Error::kNsofPrecedent},
      {"negative precedent", "02 05 01 09 FF FFFFFFFF", Error::kNsofPrecedent},
      {"negative string length", "02 08 FF 80000000", Error::kNsofLength},
      {"string above 16 MiB", "02 08 FF 01000001", Error::kNsofLength},
      {"binary above 16 MiB", "02 03 FF 01000001 07 01 61", Error::kNsofLength},
      {"negative array count", "02 05 FF FFFFFFFF", Error::kNsofLength},
      {"negative frame count", "02 06 FF 80000000", Error::kNsofLength},
      {"symbol of 256 bytes", "02 07 FF 00000100", Error::kNsofLength},
      {"symbol holding a zero", "02 07 02 61 00", Error::kNsofFormat},
      {"slot tag that is an integer", "02 06 01 00 04 00 08", Error::kNsofFormat},
      {"slot tag that is a string", "02 06 01 08 02 0000 00 04", Error::kNsofFormat},
      {"slot tag that is the frame", "02 06 01 09 00 00 04", Error::kNsofFormat},
      {"large binary above 16 MiB", "02 0C 0A 00 01000001 00000000 00000000 00000000", Error::kNsofLength},
      {"large binary negative size", "02 0C 0A 00 FFFFFFFF 00000000 00000000 00000000", Error::kNsofLength},
      {"compander name too long", "02 0C 0A 00 00000000 00000100 00000000 00000000", Error::kNsofLength},
      {"large binary parameters above 16 MiB", "02 0C 0A 00 00000000 00000000 01000001 00000000", Error::kNsofLength},
      {"string longer than the stream", "02 08 FF 00FFFFFF 0041", Error::kNsofTruncated},
  };
  size_t objects = h.LiveObjects();
  for (const Case& c : cases) {
    Ref r = 123;
    EXPECT_EQ(Status(c.error), Unflatten(h, Hex(c.hex), &r)) << c.name;
    EXPECT_EQ(kNil, r) << c.name;
  }
  EXPECT_EQ(objects, h.LiveObjects());
}

// The first stream, 02 05 01 00 04, is the array [1] in 5 bytes. The second has its own version
// byte, so a caller can go on from where consumed points.
TEST_F(NsofTest, ConsumedCountsOneStreamOfSeveral) {
  std::vector<uint8_t> two = Hex("02 05 01 00 04  02 07 01 61");
  Ref r;
  size_t consumed;
  ASSERT_OK(Unflatten(h, two, &r, &consumed));
  EXPECT_EQ(5u, consumed);
  ASSERT_OK(Unflatten(h, std::span(two).subspan(consumed), &r, &consumed));
  EXPECT_EQ(Kind::kSymbol, h.KindOf(r));
}

// Wraps the integer 1 in n arrays of one element. For n = 2 the bytes are 02 05 01 05 01 00 04.
std::vector<uint8_t> NestedArrays(int n) {
  std::vector<uint8_t> bytes = {0x02};
  for (int i = 0; i < n; ++i) bytes.insert(bytes.end(), {0x05, 0x01});
  bytes.insert(bytes.end(), {0x00, 0x04});
  return bytes;
}

// The innermost integer does not count as a level: kMaxDepth arrays around it pass, and one more
// fails in either direction.
TEST_F(NsofTest, DepthLimitOnBothSides) {
  Ref r;
  EXPECT_OK(Unflatten(h, NestedArrays(kMaxDepth), &r));
  EXPECT_EQ(Status(Error::kNsofDepth), Unflatten(h, NestedArrays(kMaxDepth + 1), &r));

  Ref inner = IntRef(1);
  for (int i = 0; i < kMaxDepth; ++i) {
    Ref a = Array(h);
    Append(h, a, inner);
    inner = a;
  }
  std::vector<uint8_t> out;
  ASSERT_OK(Flatten(h, inner, &out));
  EXPECT_EQ(NestedArrays(kMaxDepth), out);
  Ref deeper = Array(h);
  Append(h, deeper, inner);
  // Marker bytes, to show that the output is neither cleared nor left with part of a stream.
  out = {9, 9};
  EXPECT_EQ(Status(Error::kNsofDepth), Flatten(h, deeper, &out));
  EXPECT_EQ((std::vector<uint8_t>{9, 9}), out) << "a failed flatten leaves the output as it was";
}

TEST_F(NsofTest, ReadSymbolsAreTheHeapsOwnOfTheSameName) {
  Ref f = kNil;
  // This frame makes the heap own a symbol 'name before anything is read, so the reads have one to
  // find.
  ASSERT_OK(h.MakeFrame(&f));
  ASSERT_OK(h.SetFrameSlot(f, "name", IntRef(1), nullptr));
  Ref name = kNil;
  ASSERT_OK(h.GetIndFrameSlotName(f, 0, &name));
  // {name: 'Name, other: 'other} twice: the slot name is the heap's, 'Name keeps its case.
  std::vector<uint8_t> stream = Hex("02 06 02 07 04 6E616D65 07 05 6F74686572 07 04 4E616D65 07 05 6F74686572");
  Ref a = Read(stream), b = Read(stream);
  Ref a_tag = kNil, a_value = kNil, b_value = kNil, a_other = kNil;
  ASSERT_OK(h.GetIndFrameSlotName(a, 0, &a_tag));
  ASSERT_OK(h.GetIndFrameSlot(a, 0, &a_value));
  ASSERT_OK(h.GetIndFrameSlot(b, 0, &b_value));
  ASSERT_OK(h.GetIndFrameSlot(a, 1, &a_other));
  EXPECT_EQ(name, a_tag);
  // The two names differ only in case and must stay separate objects, or the value would lose its
  // capital letter.
  EXPECT_NE(name, a_value);
  // Two separate reads end up with the same symbol object, so it is shared through the heap and
  // not only within one stream.
  EXPECT_EQ(a_value, b_value);
  const char* text = nullptr;
  ASSERT_OK(h.GetSymbol(a_value, &text));
  EXPECT_STREQ("Name", text);
  // The frame is object 0, name is 1, other is 2 and Name is 3. The stream spelled out other
  // twice; written again, the second becomes 09 02.
  EXPECT_EQ(ToHex(Hex("02 06 02 07 04 6E616D65 07 05 6F74686572 07 04 4E616D65 09 02")), ToHex(Flat(a)))
      << "the second 'other is the first one";
  // A read symbol lives while something holds it, and is freed with its last holder.
  ASSERT_OK(h.Dispose(a));
  // a_other was taken from a, but b holds the same symbol, so it outlives a and is freed only with
  // b.
  EXPECT_EQ(Kind::kSymbol, h.KindOf(a_other));
  ASSERT_OK(h.Dispose(b));
  EXPECT_EQ(Kind::kInvalid, h.KindOf(a_other));
  EXPECT_EQ(Kind::kInvalid, h.KindOf(a_value));
  EXPECT_EQ(Kind::kSymbol, h.KindOf(name)) << "the frame made here still holds it";
  ASSERT_OK(h.Dispose(f));
  EXPECT_EQ(Kind::kInvalid, h.KindOf(name)) << "the reads gave back every holder they took";
}

// A read that fails anywhere (cut short after any byte, or out of memory at any allocation)
// leaves the heap as it was: its objects freed, the holders it added to the heap's symbols given
// back, and the same stream read whole afterwards.
TEST_F(NsofTest, FailedReadLeavesTheHeapAsItWas) {
  Ref f = kNil;
  ASSERT_OK(h.MakeFrame(&f));
  ASSERT_OK(h.SetFrameSlot(f, "name", IntRef(1), nullptr));
  std::vector<uint8_t> walter = Hex(kWalterSmith);
  // Measured once the frame holding 'name exists. The stream uses that name too, so the reads
  // below touch a symbol that was there before them.
  const size_t bytes = h.AllocatedBytes(), objects = h.LiveObjects();
  auto same = [&](const char* what, size_t at) {
    EXPECT_EQ(bytes, h.AllocatedBytes()) << what << " " << at;
    EXPECT_EQ(objects, h.LiveObjects()) << what << " " << at;
  };
  for (size_t cut = 0; cut < walter.size(); ++cut) {
    Ref r = kNil;
    EXPECT_EQ(Status(Error::kNsofTruncated), Unflatten(h, std::span<const uint8_t>(walter.data(), cut), &r)) << cut;
    same("cut", cut);
  }
  // Moves the failure one allocation further each time, and ends at the first n that the whole
  // read gets through without reaching.
  for (int32_t n = 1;; ++n) {
    SetAllocationFailure(1, n);
    Ref r = kNil;
    bool failed = false;
    // Running out of memory leaves Unflatten as an exception and not as a Status, so the cleanup
    // under test has to happen while the stack unwinds.
    try {
      EXPECT_OK(Unflatten(h, walter, &r));
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    // Switched off before the checks and Dispose, which must not meet the planned failure
    // themselves.
    SetAllocationFailure(0, 0);
    if (!failed) {
      ASSERT_OK(h.Dispose(r));
      same("after", static_cast<size_t>(n));
      break;
    }
    same("allocation", static_cast<size_t>(n));
  }
  Ref name = kNil;
  ASSERT_OK(h.GetIndFrameSlotName(f, 0, &name));
  ASSERT_OK(h.Dispose(f));
  // One holder too many, left by any of the reads above, would keep the symbol alive after its
  // frame is gone.
  EXPECT_EQ(Kind::kInvalid, h.KindOf(name)) << "no holder of 'name was left behind";
}

TEST_F(NsofTest, ObjectCountLimitOnBothSides) {
  // Builds an array of objects - 1 empty strings, two bytes each, with the count in the five-byte
  // form. Empty strings keep the stream small, and each still counts as an object of its own.
  auto stream = [](uint32_t objects) {
    uint32_t n = objects - 1;  // the root array takes one
    std::vector<uint8_t> bytes = {0x02, 0x05, 0xFF, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    for (uint32_t i = 0; i < n; ++i) bytes.insert(bytes.end(), {0x08, 0x00});  // empty strings
    return bytes;
  };
  const size_t before = h.LiveObjects();
  Ref r = kNil;
  EXPECT_OK(Unflatten(h, stream(kMaxStreamObjects), &r));
  // Also shows that equal empty strings are not merged: the root and every string are live
  // objects.
  EXPECT_EQ(kMaxStreamObjects, h.LiveObjects() - before);
  EXPECT_OK(h.Dispose(r));
  EXPECT_EQ(Status(Error::kNsofTooMany), Unflatten(h, stream(kMaxStreamObjects + 1), &r));
  EXPECT_EQ(before, h.LiveObjects());
}

// Gives a stream header, then zeros forever in blocks of the asked size.
class ZeroSource : public ByteSource {
 public:
  explicit ZeroSource(std::vector<uint8_t> header, size_t limit = SIZE_MAX) : header_(std::move(header)), limit_(limit) {}
  // Hands out at most what is left of limit_, and reports dry only when that is less than was
  // asked for. A request that ends exactly at the limit is not yet dry; the next one gets 0 bytes.
  Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) override {
    size_t n = std::min(want, limit_ - given_);
    for (size_t i = 0; i < n; ++i) buffer[i] = given_ + i < header_.size() ? header_[given_ + i] : 0;
    given_ += n;
    *got = n;
    *dry = n < want;
    return {};
  }
  size_t given() const { return given_; }

 private:
  std::vector<uint8_t> header_;
  size_t limit_;
  // Counts over all calls, so it serves both as the position in the header and as the amount used
  // of the limit.
  size_t given_ = 0;
};

// The sum is 3 bytes for version, array tag and count, then 6 bytes of header for each of four
// strings, three full bodies and the last one. Raising last by one puts the stream a single byte
// over the limit.
TEST_F(NsofTest, StreamByteLimitOnBothSides) {
  // Four strings: three of the largest size and one that fills the stream to the limit exactly.
  const uint32_t last = kMaxStreamBytes - 3 - 3 * (6 + kMaxBinaryLength) - 6;
  // Each string's header comes before its zeros.
  class Strings : public ByteSource {
   public:
    explicit Strings(uint32_t last) : last_(last) {}
    Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) override {
      for (size_t i = 0; i < want;) {
        // Fills whole stretches at once; the first three bytes and the string headers go one at a
        // time through Next.
        if (pos_ >= 3 && in_header_ == 0 && left_ > 0) {  // a run of a string's zeros
          size_t n = std::min<size_t>(left_, want - i);
          std::memset(buffer + i, 0, n);
          left_ -= static_cast<uint32_t>(n);
          i += n;
        } else {
          buffer[i++] = Next();
        }
      }
      *got = want;
      *dry = false;
      return {};
    }

   private:
    uint8_t Next() {
      static const uint8_t kStart[] = {0x02, 0x05, 0x04};
      if (pos_ < 3) return kStart[pos_++];
      if (in_header_ == 0 && left_ == 0) {
        // The first three strings get the largest length and the fourth gets last_. The source
        // itself has no end; the count of 4 in the array header is what stops the reader.
        uint32_t n = strings_++ < 3 ? kMaxBinaryLength : last_;
        head_[0] = 0x08, head_[1] = 0xFF;
        // Most significant byte first: the shifts are 24, 16, 8 and 0.
        for (int k = 0; k < 4; ++k) head_[2 + k] = static_cast<uint8_t>(n >> (24 - 8 * k));
        in_header_ = 6;
        left_ = n;
      }
      // in_header_ counts down from 6, so the index runs from 0 to 5.
      if (in_header_ > 0) return head_[6 - in_header_--];
      --left_;
      return 0;
    }
    uint32_t last_;
    size_t pos_ = 0;
    int strings_ = 0;
    uint8_t head_[6] = {};
    int in_header_ = 0;
    uint32_t left_ = 0;
  };
  Ref r = kNil;
  Strings fits(last);
  EXPECT_OK(Unflatten(h, fits, &r));
  EXPECT_OK(h.Dispose(r));
  Strings over(last + 1);
  EXPECT_EQ(Status(Error::kNsofTooMany), Unflatten(h, over, &r));
}

// Each stream declares far more than it delivers. The largest single allocation may reach
// kMaxPrealloc, with 1024 bytes to spare, however large the declared size is.
TEST_F(NsofTest, DeclaredSizesDoNotAllocateAheadOfTheBytes) {
  struct Case {
    const char* hex;
    // The zeros after the header are read as data. For the array they are pairs 00 00, the integer
    // 0: 93 bytes give 46 elements and half of another, hence truncated. For the frame, the second
    // slot name comes out as an integer, which is a format error.
    Error error;  // when the rest of the first 100 bytes are zeros
  } cases[] = {
      {"02 08 FF 01000000", Error::kNsofTruncated},  // a 16 MiB string
      {"02 05 FF 03FFFFFF", Error::kNsofTruncated},  // an array of 64 Mi elements
      {"02 06 FF 03FFFFFF 07 01 61", Error::kNsofFormat},  // a frame of 64 Mi slots
      {"02 0C 0A 00 01000000 00000000 01000000 00000000", Error::kNsofTruncated},  // 2 x 16 MiB
  };
  for (const Case& c : cases) {
    ZeroSource source(Hex(c.hex), 100);
    Ref r;
    g_largest = 0;
    g_tracking = true;
    Status s = Unflatten(h, source, &r);
    // Switched off first, so that messages built by the checks are not counted.
    g_tracking = false;
    EXPECT_EQ(Status(c.error), s) << c.hex;
    EXPECT_LE(g_largest.load(), kMaxPrealloc + 1024) << c.hex;

    g_largest = 0;
    g_tracking = true;
    s = Unflatten(h, Hex(c.hex), &r);
    g_tracking = false;
    // From memory there are no zeros after the header, so the frame may fail differently than
    // above; only failure as such is required.
    EXPECT_NE(Status(), s) << c.hex;
    EXPECT_LE(g_largest.load(), kMaxPrealloc + 1024) << c.hex;
  }
}

TEST_F(NsofTest, SourceThatRunsDryOrFailsEndsTheRead) {
  std::vector<uint8_t> walter = Hex(kWalterSmith);
  // One byte short of the whole stream, so the source runs dry on the last byte.
  ZeroSource dry(walter, walter.size() - 1);
  const size_t before = h.LiveObjects();
  Ref r;
  EXPECT_EQ(Status(Error::kNsofTruncated), Unflatten(h, dry, &r));
  EXPECT_EQ(before, h.LiveObjects());

  class Failing : public ByteSource {
   public:
    Status Read(uint8_t* buffer, size_t, size_t* got, bool*) override {
      // The first call gives the start of an array of nine elements, so the reader has to come
      // back for more and meets the error on the second call.
      if (calls_++ == 0) {
        buffer[0] = 0x02;
        buffer[1] = 0x05;
        buffer[2] = 0x09;
        *got = 3;
        return {};
      }
      return Status::FromCallback(-123);
    }
    int calls_ = 0;
  } failing;
  // The source's own status must reach the caller unchanged, and the count of 2 shows that the
  // reader does not try again after it.
  EXPECT_EQ(Status::FromCallback(-123), Unflatten(h, failing, &r));
  EXPECT_EQ(2, failing.calls_);
}

}  // namespace
}  // namespace frames
