// MNP frames byte for byte: published and computed frames, the CRC check value, stuffing, and the
// reader against split frames, noise, damage and frames beyond its bound.
#include "mnp_frame.h"
#include "mnp_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dilcomm::mnp {
namespace {

using mnptest::Bytes;
using mnptest::Hex;

// EncodeFrame appends to its output, so starting from an empty vector makes the result exactly one
// frame.
Bytes Wire(const Bytes& body) {
  Bytes out;
  EncodeFrame(body.data(), body.size(), &out);
  return out;
}

// Every frame the reader finds in bytes fed `step` bytes at a time.
std::vector<Bytes> ReadAll(const Bytes& bytes, size_t step, int* bad = nullptr) {
  // One reader serves all chunks, because a frame cut by a step boundary is finished from the
  // state the reader kept. A frame still open when the bytes run out is neither returned nor
  // counted in bad.
  FrameReader reader;
  std::vector<Bytes> frames;
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min(step, bytes.size() - at);
    size_t off = 0;
    // Feed stops after the frame it ends, so one chunk may need several calls. Each call starts
    // where the last one stopped, and bytes after a frame's end are not lost.
    while (off < n) {
      size_t used = 0;
      FrameReader::Event ev = reader.Feed(bytes.data() + at + off, n - off, &used);
      off += used;
      // push_back copies the body here because body() refers to the reader's own buffer, which
      // later Feed calls reuse.
      if (ev == FrameReader::Event::kFrame) frames.push_back(reader.body());
      if (ev == FrameReader::Event::kBadFrame && bad != nullptr) ++*bad;
    }
    at += n;
  }
  return frames;
}

// The body is 41 bytes and starts with header length 0x26 = 38. Its parameters include 03 01 08
// (window 8), 04 02 40 00 (info size 0x0040 = 64, low byte first) and 08 01 03 (both optimisation
// bits).
const char kNewtonLr[] =
    "16 10 02 26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
    "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00 10 03 B9 BF";

TEST(MnpCrc, CheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xBB3D);
}

struct FrameCase {
  const char* name;
  Bytes body;
  const char* wire;
};

TEST(MnpFrame, KnownFramesByteForByte) {
  // Header 02 04 01 is an LT with sequence number 1; the other 20 bytes are its info.
  Bytes dres = Hex("02 04 01 6E657774646F636B 64726573 00000004 00000000");
  const FrameCase cases[] = {
      {"LT 1 dres 0", dres, "16 10 02 02 04 01 6E657774646F636B 64726573 00000004 00000000 10 03 09 04"},
      {"LA 1 credit 1", AckBody(1, 1), "16 10 02 03 05 01 01 10 03 54 9D"},
      {"LA 1 credit 8", AckBody(1, 8), "16 10 02 03 05 01 08 10 03 52 CD"},
      {"LD 255", DisconnectBody(kReasonUser), "16 10 02 04 02 01 01 FF 10 03 29 89"},
      {"stuffing", Hex("F0 F1 F2 10 F3 F4"), "16 10 02 F0 F1 F2 10 10 F3 F4 10 03 2E C9"},
      {"desktop LR k 1", LinkRequestBody(LinkParams{1, 64, 3}),
       "16 10 02 17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03 10 03 9A 1B"},
  };
  for (const FrameCase& c : cases) {
    // Encoder and reader are each held to the same literal bytes, so matching mistakes in the two
    // cannot cancel out. In the stuffing case the 6-byte body takes 7 bytes between the frame
    // marks.
    EXPECT_EQ(Wire(c.body), Hex(c.wire)) << c.name;
    std::vector<Bytes> read = ReadAll(Hex(c.wire), 1);
    ASSERT_EQ(read.size(), 1u) << c.name;
    EXPECT_EQ(read[0], c.body) << c.name;
  }
  Bytes info;
  // Skipping the 3 header bytes passes the info alone; TransferBody must put the same header back
  // for sequence number 1.
  TransferBody(1, dres.data() + 3, dres.size() - 3, &info);
  EXPECT_EQ(info, dres);
}

TEST(MnpFrame, NewtonLinkRequestIsReadToItsEndAndAnsweredWithWindowOne) {
  std::vector<Bytes> read = ReadAll(Hex(kNewtonLr), 7);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].size(), 41u);  // its header-length byte says 38
  LinkParams offered;
  ASSERT_TRUE(ParseLinkRequest(read[0], &offered));
  EXPECT_EQ(offered.window, 8);
  EXPECT_EQ(offered.max_info, 64);
  EXPECT_EQ(offered.optimisation, 3);
  LinkParams answer = AnswerParams(offered, 1);
  EXPECT_EQ(answer.window, 1);
  // The agreed max_info stays 64, but optimisation bit 0 is set, so InfoSize gives 256.
  EXPECT_EQ(answer.InfoSize(), 256u);
  EXPECT_EQ(Wire(LinkRequestBody(answer)),
            Hex("16 10 02 17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03 10 03 9A 1B"));
}

TEST(MnpFrame, OffersThatRuleOutOurChoices) {
  // window and info are what the answer must hold, not what was offered. An info size of 00 04 is
  // 0x0400 = 1024 and comes down to 256. In the cut-off case parameter 4 claims 5 bytes and has
  // one, yet the option read before it still counts.
  struct Case {
    const char* name;
    const char* params;  // after the header-length byte, type and constant parameter 1
    uint8_t window;
    size_t info;
  } cases[] = {
      {"no parameters: k 1, 64-byte info", "", 1, 64},
      {"no 256-byte option: N401 is the size", "03 01 04 04 02 80 00 08 01 02", 1, 128},
      {"N401 beyond 256 is held to 256", "04 02 00 04", 1, 256},
      {"N401 0 is taken as 1", "04 02 00 00", 1, 1},
      {"k 0 is taken as 1", "03 01 00 08 01 01", 1, 256},
      {"a cut-off parameter ends the list", "08 01 01 04 05 10", 1, 256},
  };
  for (const Case& c : cases) {
    Bytes body = Hex(std::string("00 01 02 ") + c.params);
    // The leading 00 is a placeholder until the length is known: with no parameters the body is 3
    // bytes and this byte becomes 2.
    body[0] = static_cast<uint8_t>(body.size() - 1);
    // A new LinkParams per case starts from the defaults, so no value carries over from the case
    // before.
    LinkParams offered;
    ASSERT_TRUE(ParseLinkRequest(body, &offered)) << c.name;
    LinkParams answer = AnswerParams(offered, 1);
    EXPECT_EQ(answer.window, c.window) << c.name;
    EXPECT_EQ(answer.InfoSize(), c.info) << c.name;
  }
  LinkParams offered;
  EXPECT_FALSE(ParseLinkRequest(Hex("02 01 03"), &offered));  // constant parameter 1 is not 2
  EXPECT_FALSE(ParseLinkRequest(Hex("02 04 02"), &offered));  // not an LR
  // The cases above answer with our window at 1, which hides the offered one; here both sides
  // allow 8.
  LinkParams eight;
  ASSERT_TRUE(ParseLinkRequest(Hex("05 01 02 03 01 08"), &eight));
  EXPECT_EQ(AnswerParams(eight, 8).window, 8);
}

TEST(MnpFrame, TypedHeadersAreReadAsWellAsFixedOnes) {
  uint8_t seq = 0, nr = 0, nk = 0, reason = 9;
  size_t offset = 0;
  ASSERT_TRUE(ParseTransfer(Hex("04 04 01 01 07 AA BB"), &seq, &offset));
  EXPECT_EQ(seq, 7);
  EXPECT_EQ(offset, 5u);
  EXPECT_FALSE(ParseTransfer(Hex("09 04 01"), &seq, &offset));  // header longer than the frame
  // Parameter 1 announces one byte, but the frame ends before it, so there is no sequence number
  // to read.
  EXPECT_FALSE(ParseTransfer(Hex("03 04 01 01"), &seq, &offset));
  ASSERT_TRUE(ParseAck(Hex("07 05 01 01 2A 02 01 08"), &nr, &nk));
  EXPECT_EQ(nr, 0x2A);
  EXPECT_EQ(nk, 8);
  EXPECT_FALSE(ParseAck(Hex("04 05 02 01 08"), &nr, &nk));  // no N(R)
  // The second parameter's 00 must not replace the reason 255 from the first.
  ASSERT_TRUE(ParseDisconnect(Hex("07 02 01 01 FF 02 01 00"), &reason));
  EXPECT_EQ(reason, 255);
  // An LD without parameters is still accepted. reason holds 255 before this call, so the 0
  // checked next was written by it.
  ASSERT_TRUE(ParseDisconnect(Hex("01 02"), &reason));
  EXPECT_EQ(reason, 0);
}

TEST(MnpFrameReader, FrameSplitAtEveryByte) {
  Bytes wire = Hex(kNewtonLr);
  Bytes expected = ReadAll(wire, wire.size())[0];
  // The first piece always lacks at least the last FCS byte, so it can never complete the frame.
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    FrameReader reader;
    size_t used = 0;
    EXPECT_EQ(reader.Feed(wire.data(), cut, &used), FrameReader::Event::kNone) << cut;
    EXPECT_EQ(used, cut);
    ASSERT_EQ(reader.Feed(wire.data() + cut, wire.size() - cut, &used), FrameReader::Event::kFrame) << cut;
    EXPECT_EQ(used, wire.size() - cut);
    EXPECT_EQ(reader.body(), expected) << cut;
  }
}

TEST(MnpFrameReader, NoiseAndSynsBeforeTheStartAreSkipped) {
  Bytes frame = Wire(AckBody(3, 1));
  // A noise ending in 16 10 puts SYN DLE right before the real SYN, which must count as a new
  // start. The fourth noise contains a whole SYN DLE STX, so the good frame arrives inside an open
  // body and must still be found.
  const char* noises[] = {"", "16 16 16", "00 FF 10 03 16 10", "16 10 16 10 02 10 10 03",
                          "10 02 16 10 03", "55 16 10 16"};
  for (const char* noise : noises) {
    Bytes bytes = Hex(noise);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    int bad = 0;
    std::vector<Bytes> read = ReadAll(bytes, 1, &bad);
    // Only the last frame read is compared, since noise can itself open a frame.
    ASSERT_FALSE(read.empty()) << noise;
    EXPECT_EQ(read.back(), AckBody(3, 1)) << noise;
  }
}

TEST(MnpFrameReader, DamageIsABadFrameAndTheNextFrameIsRead) {
  Bytes good = Wire(AckBody(1, 1));
  // Starting at 3 keeps SYN DLE STX whole, so a frame always begins. At 7 the closing DLE turns
  // into 0x11, the first frame loses its end and runs into the second, which must still be read.
  for (size_t at = 3; at < good.size(); ++at) {
    Bytes bytes = good;
    bytes[at] ^= 0x01;
    bytes.insert(bytes.end(), good.begin(), good.end());
    int bad = 0;
    std::vector<Bytes> read = ReadAll(bytes, 3, &bad);
    ASSERT_EQ(read.size(), 1u) << at;  // the damaged frame is never taken
    EXPECT_EQ(read[0], AckBody(1, 1)) << at;
  }
}

TEST(MnpFrameReader, FrameBeyondTheBoundIsRefusedAndNotHeld) {
  // 0x41 is never stuffed, so the lengths are exact: 513 bytes must be refused and 512 taken,
  // which makes the bound inclusive.
  Bytes body(kMaxBody + 1, 0x41);
  Bytes bytes = Wire(body);
  Bytes fine = Wire(Bytes(kMaxBody, 0x41));
  bytes.insert(bytes.end(), fine.begin(), fine.end());
  FrameReader reader;
  size_t used = 0, off = 0;
  std::vector<FrameReader::Event> events;
  while (off < bytes.size()) {
    FrameReader::Event ev = reader.Feed(bytes.data() + off, bytes.size() - off, &used);
    off += used;
    EXPECT_LE(reader.body().size(), kMaxBody);
    if (ev != FrameReader::Event::kNone) events.push_back(ev);
  }
  // The oversized frame must be reported once, and its remaining bytes must raise no further
  // event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], FrameReader::Event::kBadFrame);
  EXPECT_EQ(events[1], FrameReader::Event::kFrame);
  EXPECT_EQ(reader.body().size(), kMaxBody);
}

}  // namespace
}  // namespace dilcomm::mnp
