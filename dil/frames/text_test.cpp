// Tests of the UTF-8 / UTF-16BE conversions.
#include "text.h"

#include "test_util.h"

namespace frames {
namespace {

TEST(Text, Utf8ToUtf16BeAcceptsValidTextAndAddsTerminator) {
  struct Case {
    const char* utf8;
    const char* utf16;
  } cases[] = {
      {"", "0000"},
      {"Ada", "004100640061 0000"},
      {"\xC3\xA9", "00E9 0000"},                   // é
      {"\xE2\x80\xA2", "2022 0000"},               // bullet
      {"\xF0\x9F\x98\x80", "D83D DE00 0000"},      // U+1F600 as a surrogate pair
      {"\xEF\xBF\xBF", "FFFF 0000"},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(Utf8ToUtf16Be(c.utf8, &out)) << c.utf16;
    EXPECT_EQ(Hex(c.utf16), std::vector<uint8_t>(out.begin(), out.end())) << c.utf16;
    EXPECT_EQ(std::string_view(c.utf8), std::string_view(Utf16BeToUtf8(out)));
  }
}

TEST(Text, Utf8ToUtf16BeRejectsInvalidText) {
  const char* bad[] = {
      "\x80",              // lone continuation byte
      "\xC3",              // cut sequence
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
      "a\xE2\x80",         // cut at the end
  };
  for (const char* b : bad) {
    Bytes out = {1, 2};
    EXPECT_FALSE(Utf8ToUtf16Be(b, &out)) << b;
    EXPECT_EQ((Bytes{1, 2}), out) << "nothing appended on failure";
  }
}

TEST(Text, Utf16BeToUtf8StopsAtZeroAndReplacesLoneSurrogates) {
  EXPECT_EQ("ab", Utf16BeToUtf8(Hex("0061 0062 0000 0063")));
  EXPECT_EQ("a\xEF\xBF\xBD" "b", Utf16BeToUtf8(Hex("0061 D800 0062")));
  EXPECT_EQ("\xEF\xBF\xBD", Utf16BeToUtf8(Hex("DC00")));
  EXPECT_EQ("a", Utf16BeToUtf8(Hex("0061 00")));  // odd last byte ignored
}

TEST(Text, PrefixNeverCutsACharacter) {
  std::string s = "a\xC3\xA9\xE2\x80\xA2";  // a é •  (1 + 2 + 3 bytes)
  size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
  for (size_t limit = 0; limit < 8; ++limit) EXPECT_EQ(expected[limit], Utf8PrefixLength(s, limit)) << limit;
}

}  // namespace
}  // namespace frames
