// Tests of printing: literals of each kind, layout across lines, line ends, shared structure.
#include "frames/print.h"

#include <functional>

#include "frames/limits.h"
#include "frames/nsof.h"
#include "test_util.h"

namespace frames {
namespace {

// Builds values in a heap, prints them and checks the text that comes out. P returns the whole
// text as one string for most tests. The piece test collects a vector of pieces instead, and the
// run tests pass a Runs object whose Write is called while printing is still going on. That
// callback is also where tests change the heap or start another print, which pins down what may
// happen between two runs. Each test gets its own fixture object and so its own heap.
class PrinterTest : public ::testing::Test {
 protected:
  std::string P(Ref r, std::string_view eol = "\n") {
    std::string text;
    // A failed print is recorded but does not stop the test, so the caller's comparison still
    // shows what text came back.
    EXPECT_OK(PrintToString(h, r, eol, &text));
    return text;
  }

  Heap h;
};

TEST_F(PrinterTest, LiteralsOfEachKind) {
  Ref real, half, big, bin, empty_bin;
  ASSERT_OK(h.MakeReal(3.5, &real));
  // A whole real keeps its decimal part, 2.0, so it can't be taken for the integer 2.
  ASSERT_OK(h.MakeReal(2.0, &half));
  ASSERT_OK(h.MakeReal(1e300, &big));
  const uint8_t twelve[12] = {};
  ASSERT_OK(h.MakeBinary("foo", twelve, &bin));
  // Only the first of the twelve bytes is used, which brings out the singular "1 byte" in the
  // expected text.
  ASSERT_OK(h.MakeBinary("one", std::span(twelve, 1), &empty_bin));
  struct Case {
    Ref ref;
    const char* text;
  } cases[] = {
      {kNil, "nil"},
      {kTrue, "true"},
      {IntRef(36), "36"},
      {IntRef(-5), "-5"},
      {CharRef('a'), "$a"},
      {CharRef(' '), "$ "},
      {CharRef('\\'), "$\\\\"},
      {CharRef('\n'), "$\\n"},
      {CharRef(0x2022), "$\\u2022"},
      {CharRef(0xE9), "$\\u00E9"},
      {MagicRef(12), "@12"},
      {0x32, "<immediate 0x32>"},
      {Str(h, "Ada"), "\"Ada\""},
      {Str(h, "say \"hi\"\\\n\t"), "\"say \\\"hi\\\"\\\\\\n\\t\""},
      {Str(h, "caf\xC3\xA9 \xE2\x80\xA2"), "\"caf\xC3\xA9 \xE2\x80\xA2\""},
      {Str(h, std::string("a\x01" "b")), "\"a\\u0001\\ub\""},
      {Sym(h, "sym"), "'sym"},
      {Sym(h, "two words"), "'|two words|"},
      {Sym(h, "a|b"), "'|a\\|b|"},
      {Sym(h, "string.phone"), "'|string.phone|"},
      {real, "3.5"},
      {half, "2.0"},
      {big, "1e+300"},
      {bin, "<binary, class 'foo, 12 bytes>"},
      {empty_bin, "<binary, class 'one, 1 byte>"},
      {Frame(h), "{}"},
      {Array(h), "[]"},
      {Array(h, 0, "phones"), "[phones:]"},
      {Array(h, 2), "[nil, nil]"},
      {Array(h, 1, "phones"), "[phones: nil]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, P(c.ref));
}

TEST_F(PrinterTest, FlatFrameOnOneLineNestedAcrossLines) {
  Ref f = Frame(h);
  Set(h, f, "name", Str(h, "Ada"));
  Set(h, f, "age", IntRef(36));
  EXPECT_EQ("{name: \"Ada\", age: 36}", P(f));
  Ref a = Array(h);
  Append(h, a, IntRef(1));
  Append(h, a, IntRef(2));
  Set(h, f, "list", a);
  Ref inner = Frame(h);
  // An empty array does not make its holder break: inner still prints on one line as {x: []}.
  Set(h, inner, "x", Array(h));
  Set(h, f, "inner", inner);
  EXPECT_EQ(
      "{\r\n"
      "  name: \"Ada\",\r\n"
      "  age: 36,\r\n"
      "  list: [1, 2],\r\n"
      "  inner: {x: []}\r\n"
      "}",
      P(f, "\r\n"));
}

TEST_F(PrinterTest, WalterSmith) {
  // f has no value until Unflatten sets it, so a failure here must end the test.
  Ref f;
  ASSERT_OK(Unflatten(h,
                      Hex("02060607046E616D650704636174730706626F756E647307057563686172070670686F6E6573"
                          "07096E616D65416761696E081A00570061006C00740065007200200053006D0069007400680000"
                          "00080B0E0A64280220220502081A003400300038002D003900390036002D003100300031003000"
                          "00031A070866617850686F6E65003400300038002D003900370034002D00390030003900340000"
                          "0907"),
                      &f));
  EXPECT_EQ(
      "{\n"
      "  name: \"Walter Smith\",\n"
      "  cats: 2,\n"
      "  bounds: {top: 14, left: 10, bottom: 100, right: 40},\n"
      "  uchar: $\\u2022,\n"
      "  phones: [\"408-996-1010\", <binary, class 'faxPhone, 26 bytes>],\n"
      "  nameAgain: \"Walter Smith\"\n"
      "}",
      P(f));
}

TEST_F(PrinterTest, LongFlatArrayGoesAcrossLinesWithClass) {
  Ref a = Array(h, 0, "names");
  // Each quoted name takes 15 bytes, so eight with separators need over 130 on one line. Length
  // alone breaks this array, as it holds nothing nested.
  for (int i = 0; i < 8; ++i) Append(h, a, Str(h, "name number " + std::to_string(i)));
  std::string text = P(a);
  EXPECT_EQ(0u, text.find("[names:\n  \"name number 0\",\n  \"name number 1\",\n")) << text;
  EXPECT_EQ(text.size() - 2, text.rfind("\n]"));
}

TEST_F(PrinterTest, SharedAndCyclicStructureIsLabelled) {
  Ref f = Frame(h);
  Ref shared = Array(h);
  Append(h, shared, IntRef(1));
  Set(h, f, "a", shared);
  Set(h, f, "b", shared);
  // The frame now holds itself, so following references blindly would never end. Labels are
  // numbered as objects are first met: the frame gets 1, the array 2.
  Set(h, f, "me", f);
  EXPECT_EQ(
      "#1={\n"
      "  a: #2=[1],\n"
      "  b: #2#,\n"
      "  me: #1#\n"
      "}",
      P(f));
}

TEST_F(PrinterTest, DiamondsPrintInLinearSize) {
  // Each level holds the next twice: printed in full it would be 2^40 long.
  Ref inner = Array(h);
  for (int i = 0; i < 40; ++i) {
    Ref a = Array(h);
    Append(h, a, inner);
    Append(h, a, inner);
    inner = a;
  }
  // Each level prints its child once and then as a label. At about three lines a level and two
  // more spaces of indent each time, 40 levels stay well within this bound.
  EXPECT_LT(P(inner).size(), 20000u);
}

TEST_F(PrinterTest, DeepStructureStopsAtTheDepthLimit) {
  Ref inner = IntRef(7);
  for (int i = 0; i < kMaxDepth + 10; ++i) {
    Ref a = Array(h);
    Append(h, a, inner);
    inner = a;
  }
  std::string text = P(inner);
  EXPECT_NE(std::string::npos, text.find("..."));
  // No array is used twice, so no label can contain a 7; finding one would mean the innermost
  // value was reached.
  EXPECT_EQ(std::string::npos, text.find('7'));
}

TEST_F(PrinterTest, PiecesAreLinesInOrderAndLongLinesAreCut) {
  Ref f = Frame(h);
  // The nested array forces the frame across lines, so pieces[1] and pieces[2] begin the two
  // slots.
  Set(h, f, "a", Array(h, 1));
  // "  b: \"" and the x's fill a piece but one byte, so the bullet may not be cut in half.
  Set(h, f, "b", Str(h, std::string(kPrintPiece - 7, 'x') + "\xE2\x80\xA2"));
  std::vector<std::string> pieces;
  ASSERT_OK(Print(h, f, "<EOL>", &pieces));
  std::string joined;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), kPrintPiece);
    joined += p;
  }
  EXPECT_EQ(P(f, "<EOL>"), joined);
  ASSERT_GE(pieces.size(), 4u);
  EXPECT_EQ("{<EOL>", pieces[0]);
  EXPECT_EQ("  a: [nil],<EOL>", pieces[1]);
  // Six bytes before the x's and kPrintPiece - 7 x's make kPrintPiece - 1. The three-byte bullet
  // would overrun the limit, so it moves whole to the next piece.
  EXPECT_EQ(kPrintPiece - 1, pieces[2].size());
  EXPECT_EQ("}", pieces.back());
  for (const std::string& p : pieces) {
    // Top bits 10 mark a UTF-8 continuation byte.
    EXPECT_NE(0x80, static_cast<uint8_t>(p[0]) & 0xC0) << "no piece starts inside a character";
  }
}

// Records each run the printer hands on, and may act on the heap in between.
struct Runs : PrintOutput {
  std::vector<size_t> sizes;
  std::string text;
  std::function<void()> between;
  void Write(std::string_view pieces) override {
    // The size counts the zero bytes too, while text leaves them out so that it can be compared
    // with P's result.
    sizes.push_back(pieces.size());
    for (char c : pieces) {
      if (c != '\0') text.push_back(c);
    }
    if (between) between();
  }
};

TEST_F(PrinterTest, LongTextGoesOutInBoundedRunsAsItIsMade) {
  const int32_t n = 100000;
  Ref a = Array(h, n);
  Runs runs;
  // Broken across lines, each nil takes 7 bytes with indent, comma and line end, so the text is
  // near 700,000 bytes and needs many runs.
  ASSERT_OK(Print(h, a, "\n", &runs));
  EXPECT_EQ(P(a), runs.text);
  ASSERT_GT(runs.sizes.size(), 4u);
  // A run may pass kPrintFlush by one last piece and its zero byte.
  for (size_t size : runs.sizes) EXPECT_LE(size, kPrintFlush + kPrintPiece + 1);
}

TEST_F(PrinterTest, HeapChangedBetweenRunsEndsThePrint) {
  Ref a = Array(h, 100000);
  // The cases share one array, so clearing the heap has to come last. Freeing an unrelated frame
  // counts as a change as well, although the printed array is untouched.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"element set", [&] { EXPECT_OK(h.SetArraySlot(a, 0, IntRef(1), nullptr)); }},
      {"element removed", [&] { EXPECT_OK(h.RemoveArraySlot(a, 5, nullptr)); }},
      {"object freed", [&] { EXPECT_OK(h.Dispose(Frame(h))); }},
      {"heap cleared", [&] { h.Clear(); }},
  };
  for (const Case& c : cases) {
    Runs runs;
    runs.between = [&] {
      c.change();
      runs.between = nullptr;
    };
    EXPECT_EQ(Status(Error::kChanged), Print(h, a, "\n", &runs)) << c.what;
    // The change is noticed before a second run is written.
    EXPECT_EQ(1u, runs.sizes.size()) << c.what;
  }
}

// Labels live in the printer, not in the objects, so another traversal between runs (a print or
// flatten inside the callback) leaves them as they were.
TEST_F(PrinterTest, SharedStructureSurvivesOtherTraversalsBetweenRuns) {
  Ref shared = Frame(h);
  Set(h, shared, "x", IntRef(1));
  Ref a = Array(h);
  // The shared frame sits at 0, 1000, 2000 and so on, so its label is defined early and needed
  // again many runs later.
  for (int i = 0; i < 20000; ++i) Append(h, a, i % 1000 == 0 ? shared : IntRef(i));
  Runs runs;
  runs.between = [&] {
    std::string other;
    EXPECT_OK(PrintToString(h, a, "\n", &other));
    std::vector<uint8_t> bytes;
    EXPECT_OK(Flatten(h, a, &bytes));
  };
  ASSERT_OK(Print(h, a, "\n", &runs));
  EXPECT_EQ(P(a), runs.text);
  EXPECT_NE(std::string::npos, runs.text.find("#1={x: 1}"));
  EXPECT_NE(std::string::npos, runs.text.find("#1#"));
}

TEST_F(PrinterTest, FreedReferenceIsAnError) {
  Ref f = Frame(h);
  ASSERT_OK(h.Dispose(f));
  // Old content shows that a failed print empties the string.
  std::string text = "old";
  EXPECT_EQ(Status(Error::kBadRef), PrintToString(h, f, "\n", &text));
  EXPECT_EQ("", text);
}

}  // namespace
}  // namespace frames
