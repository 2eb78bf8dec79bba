// PD_LoadPackage's reads and writes: the reader is called per chunk with a cleared buffer while
// writes carry several chunks, the bytes on the wire are the package and its padding, and a
// cancel stops the reading at the next chunk.
#include <gtest/gtest.h>

#include <vector>

#include "dil2.h"
#include "pd_test_fixture.h"
#include "scripted_device_test_util.h"

namespace {

using dilproto::testing::HandshakeScript;
using dilproto::testing::kHandshakePackets;
using dilproto::testing::Pkt;
using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;

// A package of counting bytes that notes every call it gets.
struct Reader {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  std::vector<int32_t> counts;
  bool all_cleared = true;

  static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
    auto* r = static_cast<Reader*>(user);
    auto* b = static_cast<uint8_t*>(buffer);
    r->counts.push_back(count);
    for (int32_t i = 0; i < count; ++i) r->all_cleared = r->all_cleared && b[i] == 0;
    for (int32_t i = 0; i < count; ++i) b[i] = r->bytes[r->pos++];
    return 0;
  }
};

class PackageLoadTest : public dilproto::testing::PdTest {
 protected:
  int32_t Load(std::vector<Segment> after_handshake, int32_t length, int32_t chunk) {
    std::vector<Segment> script = HandshakeScript();
    for (Segment& s : after_handshake) script.push_back({kHandshakePackets + s.after, std::move(s.bytes)});
    device_ = std::make_unique<ScriptedDevice>(std::move(script));
    DILSession s = 0;
    EXPECT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                               &ScriptedDevice::Write, device_.get(), ""), 0);
    reader_ = Reader{};
    reader_.bytes.resize(static_cast<size_t>(length));
    for (size_t i = 0; i < reader_.bytes.size(); ++i) reader_.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    int32_t rc = PD_LoadPackage(s, length, chunk, &Reader::Read, &reader_);
    PD_Dispose(s);
    return rc;
  }

  std::unique_ptr<ScriptedDevice> device_;
  Reader reader_;
};

TEST_F(PackageLoadTest, ReaderCalledPerChunkAndWireCarriesThePackage) {
  struct Case {
    int32_t length, chunk, expected_chunk;
  } cases[] = {{1, 256, 256}, {1000, 10, 256}, {40003, 256, 256}, {70000, 4096, 4096},
               {9000, 1000, 1000}, {5000, 100000, 4096}};
  for (const Case& c : cases) {
    ASSERT_EQ(Load({{1, Pkt("dres", "00000000")}, {2, Pkt("dres", "00000000")}}, c.length, c.chunk), 0)
        << c.length;
    size_t expected_calls = static_cast<size_t>((c.length + c.expected_chunk - 1) / c.expected_chunk);
    ASSERT_EQ(reader_.counts.size(), expected_calls) << c.length;
    for (size_t i = 0; i + 1 < expected_calls; ++i) EXPECT_EQ(reader_.counts[i], c.expected_chunk);
    EXPECT_EQ(reader_.counts.back(), c.length - c.expected_chunk * static_cast<int32_t>(expected_calls - 1));
    EXPECT_TRUE(reader_.all_cleared) << c.length;

    std::vector<uint8_t> wire = Pkt("lpkg");
    uint32_t n = static_cast<uint32_t>(c.length);
    for (int i = 0; i < 4; ++i) wire[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    wire.insert(wire.end(), reader_.bytes.begin(), reader_.bytes.end());
    while (wire.size() % 4 != 0) wire.push_back(0);
    EXPECT_TRUE(dilproto::testing::Contains(device_->written(), wire)) << c.length;
    EXPECT_EQ(device_->packets_written(), kHandshakePackets + 3) << c.length;  // rins, lpkg, disc
  }
}

TEST_F(PackageLoadTest, CancelStopsReadingAtTheNextChunk) {
  // The cancel comes with the answer to 'rins', so it is there once the first chunk is read.
  EXPECT_EQ(Load({{1, Pkt("dres", "00000000")}, {1, Pkt("opca")}}, 60000, 256), kDILErrCancelled);
  EXPECT_EQ(reader_.counts.size(), 1u);
  EXPECT_TRUE(dilproto::testing::Contains(device_->written(), Pkt("ocaa")));
}

}  // namespace
