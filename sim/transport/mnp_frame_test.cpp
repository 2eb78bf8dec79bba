// The device's MNP frames: the published and computed frames byte for byte, and the reader.
#include "transport/mnp_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::mnp {
namespace {

// Checks frames against fixed byte strings in both directions, then feeds the reader noise, cut,
// damaged and overlong input, and last runs tables of bodies through the two parsers. Hex makes
// the byte strings readable: it skips whatever is not a hex digit and pairs the rest, so spacing
// is free. ReadAll drives one FrameReader over a whole stream and collects the good bodies, which
// is how the tests see that it recovers.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) nibble = v;
    else out.push_back(static_cast<uint8_t>(nibble << 4 | v)), nibble = -1;
  }
  return out;
}

// The bodies of every frame the reader finds in `bytes`, and how many failed.
std::vector<std::vector<uint8_t>> ReadAll(const std::vector<uint8_t>& bytes, int* bad = nullptr) {
  FrameReader r;
  std::vector<std::vector<uint8_t>> frames;
  int failed = 0;
  for (uint8_t b : bytes) {
    FrameReader::Event e = r.Push(b);
    // Copied at once, because the reader reuses its body for the next frame.
    if (e == FrameReader::Event::kFrame) frames.push_back(r.body());
    if (e == FrameReader::Event::kBadFrame) ++failed;
  }
  if (bad) *bad = failed;
  return frames;
}

// DeviceLinkRequest's body as it goes on the line. It holds no 10, so nothing is doubled; the last
// two bytes are the CRC, low byte first.
const char kNewtonLr[] =
    "16 10 02 26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
    "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00 10 03 B9 BF";

TEST(MnpFrame, CrcCheckValue) {
  // The customary check input for CRCs; 0xBB3D is the known result for CRC-16/ARC.
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xBB3D);
}

TEST(MnpFrame, KnownFramesByteForByte) {
  std::vector<uint8_t> dres = Hex("6E657774646F636B 64726573 00000004 00000000");
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* wire;
  } cases[] = {
      {"device LR", DeviceLinkRequest(), kNewtonLr},
      {"LT 1 dres 0", LinkTransfer(1, dres.data(), dres.size()),
       "16 10 02 02 04 01 6E657774646F636B 64726573 00000004 00000000 10 03 09 04"},
      {"LA 1 1", LinkAck(1, 1), "16 10 02 03 05 01 01 10 03 54 9D"},
      {"LA 1 8", LinkAck(1, 8), "16 10 02 03 05 01 08 10 03 52 CD"},
      {"LD 255", LinkDisconnect(255), "16 10 02 04 02 01 01 FF 10 03 29 89"},
      {"stuffing", Hex("F0 F1 F2 10 F3 F4"), "16 10 02 F0 F1 F2 10 10 F3 F4 10 03 2E C9"},
      {"desktop LR k 1", Hex("17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03"),
       "16 10 02 17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03 10 03 9A 1B"},
  };
  // Each row is tried both ways, so an error made alike in Encode and the reader would still show
  // against the fixed wire bytes. In the stuffing row the single 10 travels as 10 10 and comes
  // back as one.
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.body), Hex(c.wire)) << c.name;
    std::vector<std::vector<uint8_t>> back = ReadAll(Hex(c.wire));
    ASSERT_EQ(back.size(), 1u) << c.name;
    EXPECT_EQ(back[0], c.body) << c.name;
  }
}

TEST(MnpFrame, FrameAfterNoiseAndAfterAFrameCutAtEveryByte) {
  // Sent unstuffed, the 10 03 in here would look like an end and the 10 02 like a start. Stuffing
  // doubles all three DLEs, which makes the frame 20 bytes long.
  std::vector<uint8_t> info = {0x10, 0x10, 0x03, 0x16, 0x10, 0x02, 0xFF};  // DLEs, a false end and start
  std::vector<uint8_t> body = LinkTransfer(7, info.data(), info.size());
  std::vector<uint8_t> frame = Encode(body);
  // Holds two lone DLEs, one before 16 and one before 03, but no DLE STX, so the reader must fall
  // back to hunting each time.
  std::vector<uint8_t> noise = Hex("00 FF 16 16 10 16 42 10 03 16 16");
  std::vector<uint8_t> wire = noise;
  wire.insert(wire.end(), frame.begin(), frame.end());
  std::vector<std::vector<uint8_t>> frames = ReadAll(wire);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], body);
  // A frame broken off after any of its bytes, then a whole one: the whole one is read.
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    // The cut lands in every reader state. At 18 both CRC bytes are missing, and the next frame's
    // SYN and DLE are taken for them; at 19 only the SYN is.
    std::vector<uint8_t> two(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
    two.insert(two.end(), frame.begin(), frame.end());
    frames = ReadAll(two);
    ASSERT_FALSE(frames.empty()) << cut;
    // Looks at the last frame alone, since the whole one is sent last.
    EXPECT_EQ(frames.back(), body) << cut;
  }
}

TEST(MnpFrame, DamageIsReportedAndTheNextFrameStillRead) {
  std::vector<uint8_t> good = Encode(LinkAck(4, 8));
  // The frame has 11 bytes, so at runs from 3 to 6: the four body bytes 03 05 04 08. Start, end
  // and CRC stay whole.
  for (size_t at = 3; at + 4 < good.size(); ++at) {
    // None of these masks turns one of the four bytes into a DLE, so the framing survives and the
    // CRC alone has to catch the damage.
    for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
      std::vector<uint8_t> wire = good;
      wire[at] ^= mask;
      wire.insert(wire.end(), good.begin(), good.end());
      int bad = 0;
      std::vector<std::vector<uint8_t>> frames = ReadAll(wire, &bad);
      ASSERT_FALSE(frames.empty()) << at << " " << int(mask);
      EXPECT_EQ(frames.back(), LinkAck(4, 8)) << at;
      EXPECT_EQ(frames.size(), 1u) << "a damaged frame passed its check at " << at << " mask " << int(mask);
    }
  }
}

TEST(MnpFrame, OverlongBodyIsGivenUpBeforeItIsHeld) {
  std::vector<uint8_t> wire = {kSyn, kDle, kStx};
  // That is 522 bytes. The 513th makes the reader give up, and the other 9 are skipped as noise
  // before the good frame.
  wire.insert(wire.end(), kMaxBody + 10, 0x41);
  std::vector<uint8_t> good = Encode(LinkAck(1, 1));
  wire.insert(wire.end(), good.begin(), good.end());
  int bad = 0;
  std::vector<std::vector<uint8_t>> frames = ReadAll(wire, &bad);
  EXPECT_GE(bad, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], LinkAck(1, 1));
}

// Covers the short fixed headers and the typed ones. In 07 05 01 01 07 02 01 01 the parameters at
// 2 and 5 give seq 7 and credit 1; an LA without the second is refused, while an LT needs only the
// first.
TEST(MnpFrame, ParseForms) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    FrameType type;
    uint8_t seq, credit;
  } cases[] = {
      {"LT optimised", "02 04 09 AA BB", true, FrameType::kLinkTransfer, 9, 0},
      {"LT typed", "04 04 01 01 0A AA", true, FrameType::kLinkTransfer, 10, 0},
      {"LA optimised", "03 05 07 08", true, FrameType::kLinkAck, 7, 8},
      {"LA typed", "07 05 01 01 07 02 01 01", true, FrameType::kLinkAck, 7, 1},
      {"LA typed without credit", "04 05 01 01 07", false, FrameType::kLinkAck, 0, 0},
      {"LA short", "03 05 07", false, FrameType::kLinkAck, 0, 0},
      {"LD", "04 02 01 01 FF", true, FrameType::kLinkDisconnect, 0, 0},
      {"LD with user reason", "07 02 01 01 FF 02 01 00", true, FrameType::kLinkDisconnect, 0, 0},
      {"LN", "03 06 01 01", false, FrameType::kLinkAck, 0, 0},
      {"one byte", "02", false, FrameType::kLinkAck, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<Frame> f = Parse(Hex(c.body));
    ASSERT_EQ(f.has_value(), c.ok) << c.name;
    // For refused bodies the remaining columns are fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(f->type, c.type) << c.name;
    EXPECT_EQ(f->seq, c.seq) << c.name;
    EXPECT_EQ(f->credit, c.credit) << c.name;
  }
  // Reason and info_at have no column in the table. The reason comes from the first parameter, FF,
  // though another follows it.
  EXPECT_EQ(Parse(Hex("07 02 01 01 FF 02 01 00"))->reason, 255);
  // One for the length byte plus the 4 header bytes it counts; the info AA sits there.
  EXPECT_EQ(Parse(Hex("04 04 01 01 0A AA"))->info_at, 5u);
}

// Most rows change one thing in the same request. The device's own LR has a length byte of 38 but
// 40 bytes after it, and is accepted because the parameters are read to the body's end. In the
// last row, 08 05 03 promises five value bytes where one is left.
TEST(MnpFrame, DesktopLinkRequests) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    uint8_t window;
    size_t info;
    // Compared only for refused rows, as the parser leaves 3 behind when it accepts.
    uint8_t refusal;
  } cases[] = {
      {"k 1", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03", true, 1, 256, 0},
      {"k 8", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03", true, 8, 256, 0},
      {"k 15 is held to 8", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 0F 04 02 40 00 08 01 03", true, 8, 256, 0},
      {"short info only", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 00 20 08 01 02", true, 1, 32, 0},
      {"no k", "14 01 02 01 06 01 00 00 00 00 FF 02 01 02 04 02 40 00 08 01 03", true, 1, 256, 0},
      {"the device's own LR", "26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03 "
                              "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00", true, 8, 256, 0},
      {"no constant parameter", "16 01 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03", false, 0, 0, 2},
      {"k 0", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 00 04 02 40 00 08 01 03", false, 0, 0, 3},
      {"framing mode 3", "17 01 02 01 06 01 00 00 00 00 FF 02 01 03 03 01 01 04 02 40 00 08 01 03", false, 0, 0, 3},
      {"no fixed headers", "14 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00", false, 0, 0, 3},
      {"parameter past the end", "17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 05 03", false, 0, 0, 3},
  };
  for (const Case& c : cases) {
    uint8_t refusal = 0;
    std::optional<LinkParameters> lp = ReadLinkRequest(Hex(c.body), &refusal);
    ASSERT_EQ(lp.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(refusal, c.refusal) << c.name;
      continue;
    }
    // A request that names no k gets 1, and one that asks for 15 gets 8.
    EXPECT_EQ(lp->window, c.window) << c.name;
    EXPECT_EQ(lp->info_size, c.info) << c.name;
  }
}

}  // namespace
}  // namespace sim::mnp
