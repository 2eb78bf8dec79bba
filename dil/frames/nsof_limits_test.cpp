// Tests of the two stream bounds on small limits set by the test: the stream's bytes, exact
// wherever the limit falls in the reader's blocks, and the memory its decoded objects take.
#include <algorithm>
#include <cstring>

#include "fd_impl.h"
#include "frames/limits.h"
#include "frames/nsof.h"
#include "test_util.h"

namespace frames {
namespace {

// A plain array of `count` elements, each the bytes `element`.
std::vector<uint8_t> ArrayOf(uint32_t count, std::vector<uint8_t> element) {
  std::vector<uint8_t> bytes = {0x02, 0x05, 0xFF, static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                                static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), element.begin(), element.end());
  return bytes;
}

// Hands out the bytes in blocks of the asked size, then runs dry.
class Blocks : public ByteSource {
 public:
  explicit Blocks(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) override {
    size_t n = std::min(want, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    *got = n;
    *dry = n < want;
    return {};
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

class NsofLimitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetStreamByteLimit(0);
    SetDecodedByteLimit(0);
  }

  // The outcome of reading `bytes` in each way there is; all must agree.
  Status ReadAll(const std::vector<uint8_t>& bytes) {
    Heap from_span, from_blocks;
    Ref r1 = kNil, r2 = kNil;
    size_t consumed = 0;
    Status span = Unflatten(from_span, bytes, &r1, &consumed);
    Blocks blocks(bytes);
    Status read = Unflatten(from_blocks, blocks, &r2);
    EXPECT_EQ(span, read);
    Ref r = kNil;
    Status adopted = Unflatten(h, bytes, &r);
    EXPECT_EQ(span, adopted);
    if (adopted.ok()) {
      EXPECT_OK(h.Dispose(r));
    }
    return span;
  }

  Heap h;
};

TEST_F(NsofLimitsTest, StreamLimitRefusesOneBytePastItWhereverItFalls) {
  // Streams that end inside a block, on a block's end, and one byte into the next block.
  for (uint32_t size : {40007u, 2u * kReadChunk, 2u * kReadChunk + 1, 100u}) {
    std::vector<uint8_t> bytes = ArrayOf(size - 7, {0x0A});  // nils, one byte each
    ASSERT_EQ(size, bytes.size());
    SetStreamByteLimit(size);
    EXPECT_OK(ReadAll(bytes)) << size;
    SetStreamByteLimit(size - 1);
    EXPECT_EQ(Status(Error::kNsofTooMany), ReadAll(bytes)) << size;
  }
}

TEST_F(NsofLimitsTest, FlattenRefusesAStreamPastTheLimit) {
  Ref a = Array(h, 1000);  // 1,007 bytes of stream
  std::vector<uint8_t> out = {9};
  SetStreamByteLimit(1007);
  EXPECT_OK(Flatten(h, a, &out));
  EXPECT_EQ(1008u, out.size());
  out = {9};
  SetStreamByteLimit(1006);
  EXPECT_EQ(Status(Error::kNsofTooMany), Flatten(h, a, &out));
  EXPECT_EQ(std::vector<uint8_t>{9}, out);
}

TEST_F(NsofLimitsTest, DecodedMemoryIsBoundedAsItGrows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"nils", ArrayOf(100000, {0x0A})},                    // 100 KB of stream, 400 KB of elements
      {"empty strings", ArrayOf(20000, {0x08, 0x00})},      // an object per two bytes
      {"frames", ArrayOf(5000, {0x06, 0x01, 0x07, 0x01, 0x61, 0x0A})},
      {"binary", {0x02, 0x03, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x07, 0x01, 0x62}},  // 64 KiB of bytes
  };
  cases[3].bytes.resize(cases[3].bytes.size() + 0x10000, 0xAB);
  for (const Case& c : cases) {
    SetDecodedByteLimit(0);
    EXPECT_OK(ReadAll(c.bytes)) << c.what;
    SetDecodedByteLimit(48 << 10);
    EXPECT_EQ(Status(Error::kNsofTooMany), ReadAll(c.bytes)) << c.what;
    EXPECT_EQ(static_cast<size_t>(kBuiltinCount), h.LiveObjects()) << "nothing is left behind";
  }
  SetDecodedByteLimit(48 << 10);
  EXPECT_OK(ReadAll(ArrayOf(1000, {0x0A}))) << "a stream within the bound still reads";
}

}  // namespace
}  // namespace frames
