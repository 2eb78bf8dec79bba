// The device's packet reader and writer against bytes written as a desktop sends them.
#include "dock/packet_io.h"

#include <gtest/gtest.h>

#include "dock/dock_codes.h"
#include "sim/memory_link.h"

namespace sim::dock {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Only hex digits count; every other character is skipped, so spaces can group the bytes freely. A
// single digit left over at the end of the text is dropped.
Bytes Hex(const char* text) {
  Bytes out;
  // Holds the high digit while its partner is awaited; -1 means none is waiting, since 0 is a
  // valid digit.
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    // The digits 6 and E give 6 << 4 | 14 = 0x6E. The comma keeps the reset of the nibble in the
    // same branch as the push.
    if (nibble < 0) nibble = v;
    else out.push_back(static_cast<uint8_t>(nibble << 4 | v)), nibble = -1;
  }
  return out;
}

struct ReadCase {
  // Also becomes the test's name, so names must still differ once their spaces are turned into
  // underscores.
  const char* name;
  const char* wire;
  ReadOutcome outcome;
  uint32_t command;
  // Expected data in hex, without padding. Like the command, it is compared only when the outcome
  // is kOk.
  const char* data;
};

class PacketRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PacketRead, FromDesktopBytes) {
  const ReadCase& c = GetParam();
  MemoryLink link;
  Bytes wire = Hex(c.wire);
  link.desktop().Write(wire.data(), wire.size());
  // Closing before the first read makes a short packet meet the end of the stream instead of a
  // time limit, and lets the second read report kClosed.
  link.desktop().Close(CloseMode::kEnd);
  PacketChannel channel(link.device());
  Packet p;
  ASSERT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000)), c.outcome) << c.name;
  // The failure cases stop here: their 0 and "" only fill the fields.
  if (c.outcome != ReadOutcome::kOk) return;
  EXPECT_EQ(p.command, c.command);
  EXPECT_EQ(p.data, Hex(c.data));
  // The padding was consumed: the stream is at its end.
  EXPECT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000)), ReadOutcome::kClosed);
}

// The padded case declares 6 bytes but carries 8, and only the 6 may come back. A length of
// FFFFFFFF states no size, so the reader must find the end from the objects themselves: the cgfn
// case holds 19 bytes with no padding after them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketRead,
    ::testing::Values(
        ReadCase{"dock", "6E657774646F636B 646F636B 00000004 00000001", ReadOutcome::kOk, Code("dock"), "00000001"},
        ReadCase{"empty", "6E657774646F636B 64736E63 00000000", ReadOutcome::kOk, Code("dsnc"), ""},
        ReadCase{"padded", "6E657774646F636B 73736F75 00000006 004E0041 0000 0000", ReadOutcome::kOk,
                 Code("ssou"), "004E00410000"},
        ReadCase{"indeterminate call",
                 "6E657774646F636B 6367666E FFFFFFFF 02070D54696D65496E5365636F6E6473 020500",
                 ReadOutcome::kOk, Code("cgfn"), "02070D54696D65496E5365636F6E6473 020500"},
        ReadCase{"bad marker", "6E657774646F636C 646F636B 00000000", ReadOutcome::kBadHeader, 0, ""},
        ReadCase{"too long", "6E657774646F636B 61646465 01000001", ReadOutcome::kTooLong, 0, ""},
        ReadCase{"indeterminate garbage", "6E657774646F636B 6367666E FFFFFFFF 03", ReadOutcome::kBadObject, 0, ""},
        ReadCase{"precedent to nothing", "6E657774646F636B 61646465 FFFFFFFF 02 0901", ReadOutcome::kBadObject, 0, ""},
        ReadCase{"nothing", "", ReadOutcome::kClosed, 0, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& i) {
      // GoogleTest refuses spaces in parameter names, so "bad marker" becomes "bad_marker".
      std::string n = i.param.name;
      // The cast matters because isalnum is undefined for negative char values.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Feeds the reader every proper prefix of two packets, 1 to 58 of their 59 bytes, each over a new
// link.
TEST(PacketRead, CutAtEveryByteIsReportedAsCut) {
  Bytes wire = Hex("6E657774646F636B 73736F75 00000006 004E0041 0000 0000"
                   "6E657774646F636B 6367666E FFFFFFFF 02070D54696D65496E5365636F6E6473 020500");
  // Marker 8, command 4, length 4, data 6 and padding 2. A cut inside the padding, at 22 or 23
  // bytes, must therefore also be kCut.
  const size_t first = 24;
  // Starts at 1 because an empty stream is kClosed, not kCut.
  for (size_t n = 1; n < wire.size(); ++n) {
    MemoryLink link;
    link.desktop().Write(wire.data(), n);
    link.desktop().Close(CloseMode::kEnd);
    PacketChannel channel(link.device());
    Packet p;
    ReadOutcome r = channel.Read(&p, milliseconds(1000), milliseconds(1000));
    if (n < first) {
      EXPECT_EQ(r, ReadOutcome::kCut) << n;
      continue;
    }
    EXPECT_EQ(r, ReadOutcome::kOk) << n;
    // At exactly 24 bytes the stream ends between packets, which is a plain close; one byte more
    // starts a second packet that is never finished.
    EXPECT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000)),
              n == first ? ReadOutcome::kClosed : ReadOutcome::kCut)
        << n;
  }
}

// A package cut short by the device's cancel: its first bytes, then everything up to the
// desktop's ocaa dropped, however the bytes are split (a header across two reads included).
TEST(PacketRead, CutShortThenSkipToTheAnswer) {
  Bytes wire = Hex("6E657774646F636B 6C706B67 00000064"                      // lpkg of 100 bytes
                   "00112233 44556677 8899AABB CCDDEEFF 01020304 05060708"  // 24 of them
                   "6E657774646F636B 68656C6F"                              // as if a packet began
                   "6E657774646F636B 6F636161 00000000"                     // ocaa
                   "6E657774646F636B 64736E63 00000000");                   // and the next one
  // Pieces of 5 and 17 bytes do not line up with the 16-byte headers, so headers get split between
  // writes.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{17}, wire.size()}) {
    SCOPED_TRACE(piece);
    MemoryLink link;
    for (size_t at = 0; at < wire.size(); at += piece)
      link.desktop().Write(wire.data() + at, std::min(piece, wire.size() - at));
    PacketChannel channel(link.device());
    Packet p;
    // The last two arguments let an lpkg return after 10 data bytes, long before its declared 100.
    ASSERT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000), Code("lpkg"), 10), ReadOutcome::kOk);
    EXPECT_TRUE(p.cut_short);
    EXPECT_EQ(p.declared, 100u);
    EXPECT_EQ(p.data, Hex("00112233 44556677 8899"));
    // Has to pass the 14 package bytes still unread and the false packet start. The ocaa is left
    // in the stream, as the next read returns it.
    ASSERT_TRUE(channel.SkipTo(Code("ocaa"), milliseconds(200)));
    ASSERT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000)), ReadOutcome::kOk);
    EXPECT_EQ(p.command, Code("ocaa"));
    ASSERT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(1000)), ReadOutcome::kOk);
    EXPECT_EQ(p.command, Code("dsnc"));
    // Nothing is left and the desktop's end is still open, so the search can only run out its 20
    // ms.
    EXPECT_FALSE(channel.SkipTo(Code("ocaa"), milliseconds(20)));
  }
}

TEST(PacketRead, IdleAndLate) {
  MemoryLink link;
  PacketChannel channel(link.device());
  Packet p;
  EXPECT_EQ(channel.Read(&p, milliseconds(5), milliseconds(5)), ReadOutcome::kIdle);
  // Ten bytes: the whole marker and half of the command.
  Bytes half = Hex("6E657774646F636B 6473");
  link.desktop().Write(half.data(), half.size());
  // Once a packet has begun, running out of time is kLate rather than kIdle.
  EXPECT_EQ(channel.Read(&p, milliseconds(1000), milliseconds(5)), ReadOutcome::kLate);
}

TEST(PacketWrite, HeaderDataPaddingAndClaim) {
  MemoryLink link;
  PacketChannel channel(link.device());
  ASSERT_TRUE(channel.WriteLong(Code("rtdk"), 9));
  ASSERT_TRUE(channel.WriteResult(0));
  // Five bytes are followed by three zeros up to a multiple of four, while the length field stays
  // 5.
  ASSERT_TRUE(channel.Write(Code("test"), Bytes{1, 2, 3, 4, 5}));
  ASSERT_TRUE(channel.WriteEmpty(Code("disc")));
  // Sends a header alone, so the expected bytes end with the claimed length.
  ASSERT_TRUE(channel.WriteClaim(Code("entr"), 0x7FFFFFF0));
  Bytes expected = Hex("6E657774646F636B 7274646B 00000004 00000009"
                       "6E657774646F636B 64726573 00000004 00000000"
                       "6E657774646F636B 74657374 00000005 0102030405 000000"
                       "6E657774646F636B 64697363 00000000"
                       "6E657774646F636B 656E7472 7FFFFFF0");
  Bytes got(expected.size());
  size_t have = 0;
  // One read may return only part of the stream, so each asks for the remainder. A status other
  // than kOk fails the test instead of looping.
  while (have < got.size()) {
    IoResult r = link.desktop().Read(got.data() + have, got.size() - have, milliseconds(1000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace sim::dock
