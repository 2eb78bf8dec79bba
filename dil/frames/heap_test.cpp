// Tests of the heap: kinds, values, slots, classes and generation-checked references.
#include "frames/heap.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frames/limits.h"
#include "test_util.h"

namespace frames {
namespace {

// Exercises the heap through its public calls, with a fresh Heap for each fixture test, so that
// entries, generations and live counts do not carry over. Small helpers make objects and fill
// containers, and the tests then read back kinds, lengths, values and status codes. The first
// tests cover values and makers, the middle ones slots and classes, and the last ones what becomes
// of references once their objects are freed. Failed calls are checked for their side effects as
// well as their error, such as a nil result or an unchanged length.
class HeapTest : public ::testing::Test {
 protected:
  Heap h;
};

// No object is made here, so every kind must come from the bits of the reference and the heap's
// own entries. The last two cases are pointer references without a live object: 1 reads as entry 0
// with generation 0, while entries start at generation 1, and 0xFFFFFFFD names entry 2097151, far
// past the table.
TEST_F(HeapTest, ImmediatesHaveTheirKinds) {
  struct Case {
    Ref ref;
    Kind kind;
  } cases[] = {
      {IntRef(0), Kind::kInt},         {IntRef(-1), Kind::kInt},
      {IntRef(kMaxInt), Kind::kInt},   {kNil, Kind::kNilValue},
      {kTrue, Kind::kTrueValue},       {CharRef('a'), Kind::kChar},
      {CharRef(0xFFFF), Kind::kChar},  {0x32, Kind::kImmediate},
      {0x1A, Kind::kImmediate},        {(0x10000u << 4) | 6, Kind::kImmediate},
      {MagicRef(12), Kind::kMagic},    {1, Kind::kInvalid},
      {0xFFFFFFFD, Kind::kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, h.KindOf(c.ref)) << std::hex << c.ref;
  // Negative values check that the sign survives the trip through the reference's bits.
  EXPECT_EQ(-1, IntOf(IntRef(-1)));
  EXPECT_EQ(kMinInt, IntOf(IntRef(kMinInt)));
}

TEST_F(HeapTest, MadeObjectsHaveKindLengthAndValue) {
  Ref s = Str(h, "Ada");
  Ref y = Sym(h, "Name");
  Ref r, f = Frame(h), a = Array(h, 3), b;
  ASSERT_OK(h.MakeReal(3.5, &r));
  const uint8_t data[] = {1, 2, 3, 4, 5};
  ASSERT_OK(h.MakeBinary("faxPhone", data, &b));

  EXPECT_EQ(Kind::kString, h.KindOf(s));
  EXPECT_EQ(Kind::kSymbol, h.KindOf(y));
  EXPECT_EQ(Kind::kReal, h.KindOf(r));
  EXPECT_EQ(Kind::kFrame, h.KindOf(f));
  EXPECT_EQ(Kind::kArray, h.KindOf(a));
  EXPECT_EQ(Kind::kBinary, h.KindOf(b));

  int32_t n;
  ASSERT_OK(h.GetLength(s, &n));
  // Three characters and a terminator make 4 units of 2 bytes each, so the length counts bytes,
  // not characters.
  EXPECT_EQ(8, n) << "UTF-16 with the terminator";
  ASSERT_OK(h.GetLength(y, &n));
  // Unlike a string's, a symbol's length leaves out any terminator.
  EXPECT_EQ(4, n);
  ASSERT_OK(h.GetLength(r, &n));
  EXPECT_EQ(8, n);
  ASSERT_OK(h.GetLength(f, &n));
  EXPECT_EQ(0, n);
  ASSERT_OK(h.GetLength(a, &n));
  EXPECT_EQ(3, n);
  ASSERT_OK(h.GetLength(b, &n));
  EXPECT_EQ(5, n);
  EXPECT_EQ(Status(Error::kWrongKind), h.GetLength(IntRef(4), &n));

  frames::String text;
  ASSERT_OK(h.GetString(s, &text));
  EXPECT_EQ("Ada", text);
  EXPECT_EQ(Status(Error::kWrongKind), h.GetString(y, &text));
  const char* name;
  ASSERT_OK(h.GetSymbol(y, &name));
  EXPECT_STREQ("Name", name);
  double d;
  ASSERT_OK(h.GetReal(r, &d));
  EXPECT_EQ(3.5, d);
  ASSERT_OK(h.GetReal(IntRef(-7), &d));
  EXPECT_EQ(-7.0, d);
  EXPECT_EQ(Status(Error::kWrongKind), h.GetReal(s, &d));
  Ref e;
  ASSERT_OK(h.GetArraySlot(a, 2, &e));
  // The array was made with a size and never filled, so this shows that new elements start as nil.
  EXPECT_EQ(kNil, e);
}

TEST_F(HeapTest, RealsKeepEveryDouble) {
  const double values[] = {0.0, -0.0, 1e-310, -2.5e300, std::numeric_limits<double>::infinity()};
  for (double v : values) {
    Ref r;
    ASSERT_OK(h.MakeReal(v, &r));
    double back;
    ASSERT_OK(h.GetReal(r, &back));
    // Compares bytes because == takes -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(0, std::memcmp(&v, &back, sizeof v));
  }
  Ref nan;
  ASSERT_OK(h.MakeReal(std::nan(""), &nan));
  double back;
  ASSERT_OK(h.GetReal(nan, &back));
  // A NaN is unequal even to itself, and only its being a NaN is required here, not its exact
  // bits.
  EXPECT_TRUE(std::isnan(back));
}

TEST_F(HeapTest, MakersRejectBadArguments) {
  Ref r = 123;
  // 0xC3 starts a two-byte UTF-8 sequence that never ends. The symbol on the next line is valid
  // UTF-8 but not ASCII, which symbol names must be.
  EXPECT_EQ(Status(Error::kBadText), h.MakeString("\xC3", &r));
  EXPECT_EQ(Status(Error::kBadText), h.MakeSymbol("caf\xC3\xA9", &r));
  EXPECT_EQ(Status(Error::kParam), h.MakeSymbol("", &r));
  EXPECT_EQ(Status(Error::kTooLarge), h.MakeSymbol(std::string(kMaxSymbolLength + 1, 'a'), &r));
  // Together with the line above this pins the limit: exactly kMaxSymbolLength characters pass,
  // one more fails.
  EXPECT_OK(h.MakeSymbol(std::string(kMaxSymbolLength, 'a'), &r));
  EXPECT_EQ(Status(Error::kParam), h.MakeArray(-1, "", &r));
  EXPECT_EQ(Status(Error::kTooLarge), h.MakeArray(static_cast<int32_t>(kMaxElements) + 1, "", &r));
  // Each character takes 2 bytes, so the text alone about fills the limit and the terminator's 2
  // bytes go past it.
  EXPECT_EQ(Status(Error::kTooLarge), h.MakeString(std::string(kMaxBinaryLength / 2, 'a'), &r))
      << "the UTF-16 text with its terminator would be above the limit";
  size_t before = h.LiveObjects();
  EXPECT_EQ(Status(Error::kBadText), h.MakeArray(1, "cl\xC3\xA4ss", &r));
  EXPECT_EQ(before, h.LiveObjects()) << "a failed make leaves nothing behind";
}

TEST_F(HeapTest, FrameSlotsKeepOrderAndMatchWithoutCase) {
  Ref f = Frame(h);
  Set(h, f, "name", Str(h, "Ada"));
  Set(h, f, "Age", IntRef(36));
  Set(h, f, "city", kNil);
  Ref old;
  // "AGE" finds the slot made as "Age", so the frame stays at three slots and the old 36 comes
  // back.
  ASSERT_OK(h.SetFrameSlot(f, "AGE", IntRef(37), &old));
  EXPECT_EQ(IntRef(36), old);

  int32_t n;
  ASSERT_OK(h.GetLength(f, &n));
  ASSERT_EQ(3, n);
  const char* expected[] = {"name", "Age", "city"};
  for (int i = 0; i < 3; ++i) {
    Ref tag;
    ASSERT_OK(h.GetIndFrameSlotName(f, i, &tag));
    const char* name;
    ASSERT_OK(h.GetSymbol(tag, &name));
    EXPECT_STREQ(expected[i], name) << "the first spelling stays";
  }
  Ref v;
  ASSERT_OK(h.GetFrameSlot(f, "age", &v));
  EXPECT_EQ(IntRef(37), v);
  ASSERT_OK(h.GetIndFrameSlot(f, 1, &v));
  EXPECT_EQ(IntRef(37), v);
  bool has;
  ASSERT_OK(h.FrameHasSlot(f, "CITY", &has));
  EXPECT_TRUE(has);
  ASSERT_OK(h.FrameHasSlot(f, "zip", &has));
  EXPECT_FALSE(has);
  EXPECT_EQ(Status(Error::kNoSlot), h.GetFrameSlot(f, "zip", &v));
  EXPECT_EQ(kNil, v);

  ASSERT_OK(h.RemoveFrameSlot(f, "zip", &old));
  EXPECT_EQ(kNil, old) << "removing a missing slot is no error";
  // The string's claim went to the frame when it was stored; removal gives one back, which is why
  // the string is still live on the next line.
  ASSERT_OK(h.RemoveFrameSlot(f, "Name", &old));
  EXPECT_EQ(Kind::kString, h.KindOf(old)) << "the removed value is handed back";
  // Age has moved from index 1 to 0, which leaves two slots and makes index 2 the first one out of
  // range.
  ASSERT_OK(h.GetIndFrameSlot(f, 0, &v));
  EXPECT_EQ(IntRef(37), v);
  EXPECT_EQ(Status(Error::kIndexRange), h.GetIndFrameSlot(f, 2, &v));
  EXPECT_EQ(Status(Error::kIndexRange), h.GetIndFrameSlotName(f, -1, &v));
}

TEST_F(HeapTest, SlotCallsCheckTheirArguments) {
  Ref f = Frame(h), a = Array(h, 1), v;
  bool has;
  EXPECT_EQ(Status(Error::kWrongKind), h.SetFrameSlot(a, "x", kNil, &v));
  EXPECT_EQ(Status(Error::kWrongKind), h.GetIndFrameSlotName(a, 0, &v));
  EXPECT_EQ(Status(Error::kWrongKind), h.FrameHasSlot(IntRef(1), "x", &has));
  EXPECT_EQ(Status(Error::kWrongKind), h.AppendArraySlot(f, kNil));
  EXPECT_EQ(Status(Error::kParam), h.SetFrameSlot(f, "", kNil, &v));
  EXPECT_EQ(Status(Error::kBadText), h.SetFrameSlot(f, "n\xC3\xA4me", kNil, &v));
  // The bits read as entry 2097151 with generation 1. The generation is plausible, but the table
  // has no such entry, so the item check must refuse it.
  EXPECT_EQ(Status(Error::kBadRef), h.SetFrameSlot(f, "x", 0x00FFFFFD, &v)) << "an invented item";
  int32_t n;
  ASSERT_OK(h.GetLength(f, &n));
  // None of the refused stores may leave a slot behind, not even a name without a value.
  EXPECT_EQ(0, n);
}

TEST_F(HeapTest, ArrayInsertSetRemoveAndRanges) {
  Ref a = Array(h);
  Append(h, a, IntRef(1));
  Append(h, a, IntRef(3));
  // The array goes from 1 3 to 1 2 3, then 1 2 3 4, then 0 1 2 3 4, so each element ends up equal
  // to its index.
  ASSERT_OK(h.InsertArraySlot(a, 1, IntRef(2)));
  ASSERT_OK(h.InsertArraySlot(a, 3, IntRef(4)));  // at the end
  ASSERT_OK(h.InsertArraySlot(a, 0, IntRef(0)));
  // With five elements, index 5 would still append; 6 would leave a gap.
  EXPECT_EQ(Status(Error::kIndexRange), h.InsertArraySlot(a, 6, IntRef(9)));
  EXPECT_EQ(Status(Error::kIndexRange), h.InsertArraySlot(a, -1, IntRef(9)));
  for (int i = 0; i < 5; ++i) {
    Ref v;
    ASSERT_OK(h.GetArraySlot(a, i, &v));
    EXPECT_EQ(IntRef(i), v);
  }
  Ref old;
  ASSERT_OK(h.SetArraySlot(a, 4, IntRef(40), &old));
  EXPECT_EQ(IntRef(4), old);
  EXPECT_EQ(Status(Error::kIndexRange), h.SetArraySlot(a, 5, IntRef(9), &old));
  // The failed call has replaced the 4 that old held, so a caller cannot take a stale value for a
  // displaced one.
  EXPECT_EQ(kNil, old);
  ASSERT_OK(h.RemoveArraySlot(a, 0, &old));
  EXPECT_EQ(IntRef(0), old);
  // Four elements are left after the removal, so index 4, valid a moment ago, is now one past the
  // end.
  EXPECT_EQ(Status(Error::kIndexRange), h.RemoveArraySlot(a, 4, &old));
  int32_t n;
  ASSERT_OK(h.GetLength(a, &n));
  EXPECT_EQ(4, n);
}

TEST_F(HeapTest, ClassesOfEachKind) {
  // The helper's third argument is the array's class; p is made without one and must report
  // 'array.
  Ref f = Frame(h), a = Array(h, 0, "faxPhones"), p = Array(h), s = Str(h, "x"), y = Sym(h, "y");
  struct Case {
    Ref ref;
    const char* cls;
  } cases[] = {{f, "frame"}, {a, "faxPhones"}, {p, "array"}, {s, "string"}, {y, "symbol"}};
  for (const Case& c : cases) {
    Ref cls;
    ASSERT_OK(h.GetClass(c.ref, &cls));
    const char* name;
    ASSERT_OK(h.GetSymbol(cls, &name));
    EXPECT_STREQ(c.cls, name);
  }
  Ref cls;
  EXPECT_EQ(Status(Error::kWrongKind), h.GetClass(IntRef(1), &cls));

  ASSERT_OK(h.SetClass(f, Sym(h, "person")));
  ASSERT_OK(h.GetClass(f, &cls));
  const char* name;
  ASSERT_OK(h.GetSymbol(cls, &name));
  EXPECT_STREQ("person", name);
  bool has;
  ASSERT_OK(h.FrameHasSlot(f, "class", &has));
  EXPECT_TRUE(has) << "a frame's class is its class slot";

  ASSERT_OK(h.SetClass(s, Sym(h, "faxPhone")));
  // The kind of a binary follows from its class, so changing the class alone turns the string into
  // a plain binary and, below, back again.
  EXPECT_EQ(Kind::kBinary, h.KindOf(s)) << "no longer a string";
  ASSERT_OK(h.SetClass(s, Sym(h, "string.phone")));
  EXPECT_EQ(Kind::kString, h.KindOf(s)) << "a subclass of 'string is a string";
  EXPECT_EQ(Status(Error::kWrongKind), h.SetClass(y, Sym(h, "other")));
  EXPECT_EQ(Status(Error::kWrongKind), h.SetClass(a, Str(h, "not a symbol")));
}

// A shared prefix is not enough: "a.bc" begins with "a.b" and "ab" with "a", but the next
// character is not a dot. The rule is static, so no heap is needed.
TEST(HeapClass, SubClassFollowsTheDottedRule) {
  struct Case {
    const char* cls;
    const char* super;
    bool expected;
  } cases[] = {
      {"a.b.c", "a.b", true},   {"a.b.c", "a", true},       {"a.b.c", "a.b.c", true},
      {"A.B", "a", true},       {"a.bc", "a.b", false},     {"ab", "a", false},
      {"a", "a.b", false},      {"string", "String", true}, {"stringy", "string", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Heap::IsSubClassName(c.cls, c.super)) << c.cls << " " << c.super;
}

TEST_F(HeapTest, EveryCallRejectsAFreedReference) {
  Ref f = Frame(h);
  // The caller's claim is the only thing that keeps this frame, so one Dispose frees it.
  ASSERT_OK(h.Dispose(f));
  Ref v;
  int32_t n;
  bool has;
  frames::String text;
  const char* name;
  double d;
  EXPECT_EQ(Kind::kInvalid, h.KindOf(f));
  EXPECT_EQ(Status(Error::kBadRef), h.Check(f));
  EXPECT_EQ(Status(Error::kBadRef), h.GetLength(f, &n));
  EXPECT_EQ(Status(Error::kBadRef), h.GetString(f, &text));
  EXPECT_EQ(Status(Error::kBadRef), h.GetSymbol(f, &name));
  // A failed GetSymbol still sets the name, to an empty string, so the pointer can be read.
  EXPECT_STREQ("", name);
  EXPECT_EQ(Status(Error::kBadRef), h.GetReal(f, &d));
  EXPECT_EQ(Status(Error::kBadRef), h.SetFrameSlot(f, "a", kNil, &v));
  EXPECT_EQ(Status(Error::kBadRef), h.GetFrameSlot(f, "a", &v));
  EXPECT_EQ(Status(Error::kBadRef), h.FrameHasSlot(f, "a", &has));
  EXPECT_EQ(Status(Error::kBadRef), h.RemoveFrameSlot(f, "a", &v));
  EXPECT_EQ(Status(Error::kBadRef), h.GetIndFrameSlot(f, 0, &v));
  EXPECT_EQ(Status(Error::kBadRef), h.GetClass(f, &v));
  EXPECT_EQ(Status(Error::kBadRef), h.SetClass(f, Sym(h, "c")));
  // A second Dispose reports the dead reference, whereas disposing a borrowed live object is a
  // silent success.
  EXPECT_EQ(Status(Error::kBadRef), h.Dispose(f));
  Ref a = Array(h);
  EXPECT_EQ(Status(Error::kBadRef), h.AppendArraySlot(a, f)) << "as an item too";
  ASSERT_OK(h.GetLength(a, &n));
  EXPECT_EQ(0, n);
}

TEST_F(HeapTest, AReusedSlotDoesNotAnswerToTheOldReference) {
  Ref first = Frame(h);
  ASSERT_OK(h.Dispose(first));
  // Free slots are reused oldest first, once kReuseDelay others wait behind them.
  Ref reused = kNil;
  for (uint32_t i = 0; i < 2 * kReuseDelay && reused == kNil; ++i) {
    Ref f = Frame(h);
    // The mask keeps bits 2 to 22, the entry index. Equal indexes mean the same entry, whatever
    // the generation in bits 23 and up.
    if ((f & 0x007FFFFC) == (first & 0x007FFFFC)) {
      reused = f;
    } else {
      // Each freed entry joins the back of the free list, which brings the first one nearer to the
      // front.
      ASSERT_OK(h.Dispose(f));
    }
  }
  ASSERT_NE(kNil, reused);
  // Same entry, so only the generation can make the two references differ.
  EXPECT_NE(first, reused);
  EXPECT_EQ(Kind::kInvalid, h.KindOf(first));
  EXPECT_EQ(Kind::kFrame, h.KindOf(reused));
}

// A slot cycled by one make and dispose at a time came round to the stale reference's
// generation after 511 makes, and disposing the stale reference then freed the new frame.
TEST_F(HeapTest, StaleReferenceStaysInvalidThroughSteadyChurn) {
  Ref stale = Frame(h);
  ASSERT_OK(h.Dispose(stale));
  // A reference has 9 bits for the generation, so one entry can tell at most 512 apart. Waiting in
  // the free list spreads these makes over many entries, so none comes round to the stale
  // generation during the loop.
  for (uint32_t i = 0; i < 3 * kReuseDelay; ++i) {
    Ref f = Frame(h);
    ASSERT_NE(stale, f) << i;
    ASSERT_OK(h.Dispose(f));
  }
  Ref live = Frame(h);
  // The live frame exists while the stale reference is disposed, so a mix-up would show as its
  // loss on the next line.
  EXPECT_EQ(Status(Error::kBadRef), h.Dispose(stale));
  EXPECT_EQ(Kind::kFrame, h.KindOf(live));
}

TEST_F(HeapTest, ClearInvalidatesEveryReference) {
  Ref f = Frame(h), s = Str(h, "x");
  // Takes off the frame and the string just made; their classes are built-in symbols and add no
  // objects of their own.
  size_t baseline_objects = h.LiveObjects() - 2;
  h.Clear();
  EXPECT_EQ(Kind::kInvalid, h.KindOf(f));
  EXPECT_EQ(Kind::kInvalid, h.KindOf(s));
  EXPECT_EQ(baseline_objects, h.LiveObjects()) << "only the built-in symbols";
  Ref g = Frame(h);
  // Generations must not start over at Clear, or the new frame could get the very reference that
  // was just invalidated.
  EXPECT_NE(f, g);
  EXPECT_EQ(Kind::kFrame, h.KindOf(g));
}

TEST_F(HeapTest, FreeAllLeavesNothingAndBuiltinsComeBack) {
  Ref f = Frame(h);
  Set(h, f, "name", Str(h, "x"));
  h.FreeAll();
  // Unlike Clear, FreeAll also gives up the built-in symbols and the heap's own tables, so both
  // counts reach zero.
  EXPECT_EQ(0u, h.AllocatedBytes());
  EXPECT_EQ(0u, h.LiveObjects());
  EXPECT_EQ(Kind::kInvalid, h.KindOf(f));
  // Needed before the next make, since a string takes the built-in 'string symbol as its class.
  h.EnsureBuiltins();
  Ref s = Str(h, "again");
  EXPECT_EQ(Kind::kString, h.KindOf(s));
}

}  // namespace
}  // namespace frames
